#pragma once

#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace commands {

// Long-lived shared objects of the host (the database, the auth manager, ...),
// one per type, registered by the start-up step and looked up by type.
class StateRegistry {
public:
  // Registers `object` for type T; returns false (and keeps the first) when
  // one is registered already.
  template <typename T> bool manage(std::shared_ptr<T> object) {
    std::unique_lock guard(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The object registered for type T, or null.
  template <typename T> [[nodiscard]] std::shared_ptr<T> find() const {
    std::shared_lock guard(mutex_);
    const auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end())
      return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

} // namespace commands

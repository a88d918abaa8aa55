#pragma once

// One running application per store. Only files under src/shell/ include
// this.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

// The name that the application owns on the session bus while it runs on
// the data directory `data_dir`: the identifier, then a label made from a
// hash of the directory's absolute path. The store is what must not be shared
// by two processes, so the name follows it: one user's starts on one store
// meet, and starts on other stores (another XDG_DATA_HOME on the same bus)
// run side by side.
[[nodiscard]] std::string instance_bus_name(std::string_view identifier,
                                            const std::filesystem::path &data_dir);

// The claim of this process on its bus name.
class SingleInstance {
public:
  enum class Role {
    // This process owns the name: later starts hand over to it.
    primary,
    // Another process owns it and was told to show itself: this one ends.
    handed_over,
    // No session bus, or the name could not be had: this process runs as if
    // it were the only one, and nothing keeps a second start away.
    alone,
  };

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance &) = delete;
  SingleInstance &operator=(const SingleInstance &) = delete;

  // Takes the name, or tells its owner to show itself. `on_start_elsewhere`
  // runs on the main thread, in the event loop, each time a later start hands
  // over to this process. Main thread, before the event loop runs.
  Role claim(const std::string &bus_name, std::function<void()> on_start_elsewhere);

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace shell

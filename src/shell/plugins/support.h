#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/application.h"

namespace shell::plugins {

// A string argument, or nothing when absent or of another type.
[[nodiscard]] inline std::optional<std::string> string_arg(const nlohmann::ordered_json &args,
                                                           const char *key) {
  if (!args.is_object())
    return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

[[nodiscard]] inline std::string json_text(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A plugin made of a name and an install function.
class SimplePlugin final : public Plugin {
public:
  using Install = util::Result<void> (*)(Application &app);
  SimplePlugin(std::string name, Install install) : name_(std::move(name)), install_(install) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  [[nodiscard]] util::Result<void> install(Application &app) override { return install_(app); }

private:
  std::string name_;
  Install install_;
};

} // namespace shell::plugins

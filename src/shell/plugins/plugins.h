#pragma once

#include <memory>
#include <vector>

#include "shell/application.h"

namespace shell::plugins {

// The plugins of the application, in the order they are registered. Each
// brings its "shell:" operations; the permission set decides which window may
// call them.
[[nodiscard]] std::unique_ptr<Plugin> opener();
[[nodiscard]] std::unique_ptr<Plugin> global_shortcut();
[[nodiscard]] std::unique_ptr<Plugin> clipboard();
[[nodiscard]] std::unique_ptr<Plugin> shell();
[[nodiscard]] std::unique_ptr<Plugin> dialog();
[[nodiscard]] std::unique_ptr<Plugin> fs();
[[nodiscard]] std::unique_ptr<Plugin> http();
[[nodiscard]] std::unique_ptr<Plugin> notification();
[[nodiscard]] std::unique_ptr<Plugin> os();
[[nodiscard]] std::unique_ptr<Plugin> process();

} // namespace shell::plugins

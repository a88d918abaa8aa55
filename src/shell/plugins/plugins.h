#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/application.h"

namespace shell::plugins {

// The plugins of the application, in the order they are registered. Each
// brings its "shell:" operations; the permission set decides which window may
// call them.
// Told, on the main thread and before the page hears of it, when an address
// within the opener scope could not be opened: the address and the failure
// text that the page receives.
using OpenFailed = std::function<void(std::string_view url, std::string_view failure)>;

[[nodiscard]] std::unique_ptr<Plugin> opener(OpenFailed on_failure = {});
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

#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/error.h"

namespace shell {

// Reads one environment variable; nullptr when unset.
using EnvLookup = std::function<const char *(const char *)>;

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. A relative
// XDG_DATA_HOME is ignored, as the base-directory rules ask.
[[nodiscard]] util::Result<std::filesystem::path> app_data_dir(std::string_view identifier,
                                                               const EnvLookup &env);
// $XDG_CACHE_HOME/<identifier>, else ~/.cache/<identifier>.
[[nodiscard]] util::Result<std::filesystem::path> app_cache_dir(std::string_view identifier,
                                                                const EnvLookup &env);

// Makes `dir` a folder of its owner's alone: created 0700 with whatever is
// missing above it, or, when it exists, with the group's and others'
// permissions taken off (an earlier version made its folders 0755).
[[nodiscard]] util::Result<void> make_private_dir(const std::filesystem::path &dir);

// The process environment.
[[nodiscard]] EnvLookup process_env();

} // namespace shell

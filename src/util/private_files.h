#pragma once

#include <filesystem>

#include "util/error.h"

namespace util {

// Creates `dir` and every missing folder above it with mode 0700, so that no
// other user can look in even for a moment; folders that exist are kept as
// they are. A file in the place of a folder is an error.
[[nodiscard]] Result<void> create_private_directories(const std::filesystem::path &dir);

// Takes the group's and others' permissions off `path` (0644 becomes 0600,
// 0755 becomes 0700, 0555 becomes 0500); the owner's stay as they are. A path
// that does not exist is left alone. Only a file or folder of this process's
// user is changed, and never through a symbolic link: another user's, a link
// or anything else that is not private already is an error.
[[nodiscard]] Result<void> restrict_to_owner(const std::filesystem::path &path);

} // namespace util

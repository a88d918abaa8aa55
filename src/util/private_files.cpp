#include "util/private_files.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace util {

namespace {

Error system_error(const std::filesystem::path &path, int code) {
  return Error("\"" + path.string() + "\": " + std::generic_category().message(code));
}

bool is_folder(const std::filesystem::path &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

Result<void> create_private_directories(const std::filesystem::path &dir) {
  if (dir.empty() || is_folder(dir))
    return {};
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir)
    TRY(create_private_directories(parent));
  if (::mkdir(dir.c_str(), 0700) == 0)
    return {};
  const int code = errno;
  // Made meanwhile by another process, or a trailing "/" of a folder made above.
  if (code == EEXIST && is_folder(dir))
    return {};
  return std::unexpected(system_error(dir, code));
}

Result<void> restrict_to_owner(const std::filesystem::path &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return {};
    return std::unexpected(system_error(path, errno));
  }
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0)
    return {};
  if (::chmod(path.c_str(), mode & ~static_cast<mode_t>(077)) != 0)
    return std::unexpected(system_error(path, errno));
  return {};
}

} // namespace util

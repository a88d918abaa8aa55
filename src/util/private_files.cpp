#include "util/private_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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
  // The entry itself, not what a symbolic link in its place points to: a
  // link planted there must not make this process change the mode of a file
  // elsewhere, another user's perhaps.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return {};
    return std::unexpected(system_error(path, errno));
  }
  if (S_ISLNK(st.st_mode))
    return fail("\"" + path.string() + "\": a symbolic link, not followed");
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0)
    return {};
  // Only a file's owner changes its mode, even where the system would let
  // this process change another's (as root).
  if (st.st_uid != ::geteuid())
    return std::unexpected(system_error(path, EPERM));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return fail("\"" + path.string() + "\": neither a file nor a folder");
  // Changed through a descriptor of the entry just looked at, so that one
  // put in its place meanwhile is not changed instead.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return std::unexpected(system_error(path, errno));
  struct stat opened {};
  const bool same =
      ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
  const int changed = same ? ::fchmod(fd, mode & ~static_cast<mode_t>(077)) : 0;
  const int code = errno;
  ::close(fd);
  if (!same)
    return fail("\"" + path.string() + "\": replaced while its mode was being changed");
  if (changed != 0)
    return std::unexpected(system_error(path, code));
  return {};
}

} // namespace util

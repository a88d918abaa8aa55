/*
 * Works out the application's per-user data and cache directories from environment variables, and
 * makes a directory private to its owner. Both lookups go through base_dir, which reads the
 * environment only through the EnvLookup it is given. The lookups only build a path; creating it
 * is the separate step make_private_dir.
 */
#include "shell/paths.h"

#include <cstdlib>

#include "util/private_files.h"

namespace shell {

namespace {

util::Result<std::filesystem::path> base_dir(const char *variable, const char *home_relative,
                                             std::string_view identifier, const EnvLookup &env) {
  // The leading slash test also turns away an empty value, so XDG_DATA_HOME="" falls through to
  // HOME just as an unset one does.
  if (const char *value = env(variable); value != nullptr && value[0] == '/')
    return std::filesystem::path(value) / identifier;
  const char *home = env("HOME");
  if (home == nullptr || home[0] != '/')
    return util::fail(std::string("unknown path: neither ") + variable +
                      " nor HOME names an absolute directory");
  return std::filesystem::path(home) / home_relative / identifier;
}

} // namespace

util::Result<std::filesystem::path> app_data_dir(std::string_view identifier,
                                                 const EnvLookup &env) {
  return base_dir("XDG_DATA_HOME", ".local/share", identifier, env);
}

util::Result<std::filesystem::path> app_cache_dir(std::string_view identifier,
                                                  const EnvLookup &env) {
  return base_dir("XDG_CACHE_HOME", ".cache", identifier, env);
}

util::Result<void> make_private_dir(const std::filesystem::path &dir) {
  // Creation comes first so that there is something to restrict; if it fails, TRY returns its
  // error and the permissions are left alone.
  TRY(util::create_private_directories(dir));
  return util::restrict_to_owner(dir);
}

EnvLookup process_env() {
  return [](const char *name) { return std::getenv(name); };
}

} // namespace shell

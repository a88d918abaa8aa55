#pragma once

#include <string>
#include <vector>

namespace auth {

// The sign-in settings as read at one moment; every text is kept exactly as
// it was read.
struct AuthConfig {
  std::string client_id;
  // Kept for completeness: the tenant travels inside `authority`.
  std::string tenant_id;
  // Base of the authorisation and token endpoints, used verbatim.
  std::string authority;
  std::string redirect_uri;
  // "openid", "profile", "email", "offline_access", then the notes API scope.
  std::vector<std::string> scopes;

  bool operator==(const AuthConfig &) const = default;
};

} // namespace auth

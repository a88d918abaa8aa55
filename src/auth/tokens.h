#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace auth {

// The token set of one account, as saved in the credential store.
struct AuthTokens {
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  // When the access token expires, in Unix seconds.
  std::int64_t expires_at = 0;

  bool operator==(const AuthTokens &) const = default;
};

// Compact JSON: access_token, refresh_token, id_token, expires_at.
[[nodiscard]] std::string to_json(const AuthTokens &tokens);

// All four keys required (the first missing one is reported), a key given
// twice refused, other keys skipped; the reader calls the record
// "struct AuthTokens" in its messages.
[[nodiscard]] util::Result<AuthTokens> read_auth_tokens(std::string_view json);

// The signed-in user.
struct UserIdentity {
  std::string tid;
  std::string oid;
  std::optional<std::string> email;
  std::optional<std::string> name;

  bool operator==(const UserIdentity &) const = default;
};

// Compact JSON with the keys tid, oid, email, name, always all four; email
// and name null when absent.
[[nodiscard]] std::string to_json(const UserIdentity &identity);
void append_json(const UserIdentity &identity, std::string &out);

// "tid:oid": names the credential-store entry and the owner of the notes.
[[nodiscard]] std::string identity_key(const UserIdentity &identity);

} // namespace auth

#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/error.h"

namespace auth {

// The token set of one signed-in account, as the credential store keeps it.
struct AuthTokens {
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  // When the access token expires, in Unix seconds.
  std::int64_t expires_at = 0;

  bool operator==(const AuthTokens &) const = default;
};

// Appends the compact JSON object: access_token, refresh_token, id_token,
// expires_at, always all four.
void write_json(const AuthTokens &tokens, std::string &out);
[[nodiscard]] std::string to_json(const AuthTokens &tokens);

// Reads the stored form: all four keys required (the first missing one in
// field order is reported), none twice, other keys skipped; the texts must be
// strings and expires_at a signed 64-bit JSON integer.
[[nodiscard]] util::Result<AuthTokens> read_auth_tokens(std::string_view text);

} // namespace auth

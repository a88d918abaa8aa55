#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace auth {

// The token endpoint's reply to either grant.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> id_token; // absent and null both mean none
  std::int64_t expires_in = 0;         // seconds

  bool operator==(const TokenResponse &) const = default;
};

// Strict reading (see strict_json.h); the record is "struct TokenResponse".
[[nodiscard]] util::Result<TokenResponse> read_token_response(std::string_view body);

// The claims of an ID token that the application uses.
struct IdTokenClaims {
  std::string tid;
  std::string oid;
  std::optional<std::string> email;
  std::optional<std::string> name;

  bool operator==(const IdTokenClaims &) const = default;
};

[[nodiscard]] util::Result<IdTokenClaims> read_id_token_claims(std::string_view json);

// Reads the claims from an ID token's payload: "Invalid ID token format"
// unless it has exactly three dot-separated parts, "Failed to decode ID token
// payload" unless the second is strict URL-safe unpadded Base64, "Failed to
// parse ID token claims" unless that is the claims object. The header and the
// signature are not examined: the token is the token endpoint's own answer,
// over TLS, to this client's request.
[[nodiscard]] util::Result<IdTokenClaims> parse_id_token(std::string_view id_token);

} // namespace auth

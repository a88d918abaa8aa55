#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/auth_config.h"
#include "auth/token_response.h"
#include "auth/tokens.h"
#include "util/error.h"

// The two requests to the identity provider's token endpoint: a form POST
// each, over a new connection, bounded in time so that a stalled provider
// cannot hold a sign-in or a token refresh for ever. Nothing here logs: the
// requests and replies carry codes, verifiers and tokens.
namespace auth::token_client {

// The largest token reply that is read: a real one is a few KB. A reply past
// it is cut off there, so that a broken or hostile provider cannot fill the
// memory.
inline constexpr std::size_t max_reply_bytes = std::size_t{1} << 20;

struct Limits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{12000}; // from the start of connecting to the last byte
  std::size_t reply_bytes = max_reply_bytes;
};

// The authorization-code grant. Failures: "Failed to send token request" (no
// reply, time-out, or a token endpoint that would send the code in the clear),
// "Token request failed: {body}" (status outside 200-299), "Failed to parse
// token response", and for either grant a reply past `reply_bytes`: "The
// token reply from the identity provider is larger than {limit}" (of kind
// util::ErrorKind::reply_too_large).
[[nodiscard]] util::Result<TokenResponse> exchange_code(const AuthConfig &config,
                                                        std::string_view code,
                                                        std::string_view verifier,
                                                        const Limits &limits = {});

// The refresh-token grant. Failures: "Failed to send refresh token request",
// "Token refresh failed: {body}", "Failed to parse token response".
[[nodiscard]] util::Result<TokenResponse>
refresh(const AuthConfig &config, std::string_view refresh_token, const Limits &limits = {});

// The current UTC time in whole Unix seconds (the fraction dropped).
[[nodiscard]] std::int64_t unix_now();

// now + expires_in, held at the ends of the signed 64-bit range instead of
// overflowing.
[[nodiscard]] std::int64_t expiry(std::int64_t now, std::int64_t expires_in);

// What a code exchange yields: the new account and its first token set.
struct SignIn {
  UserIdentity identity;
  AuthTokens tokens;
};

// "ID token not returned in initial auth" when the reply has none; else the
// claims of parse_id_token and the tokens, expiring at expiry(now, expires_in).
[[nodiscard]] util::Result<SignIn> sign_in_from(const TokenResponse &reply, std::int64_t now);

// The token set after a refresh: the reply's tokens, its ID token or else
// `previous_id_token`, expiring at expiry(now, expires_in).
[[nodiscard]] AuthTokens refreshed_tokens(const TokenResponse &reply,
                                          std::string_view previous_id_token, std::int64_t now);

} // namespace auth::token_client

#pragma once

#include <string>

namespace auth::pkce {

// A PKCE code verifier (RFC 7636): 43 characters of the URL-safe Base64
// alphabet. It lives only in memory, from the start of a sign-in to its code
// exchange, and is never logged.
struct PkceVerifier {
  std::string verifier;

  // 32 bytes from the cryptographic random generator, URL-safe Base64 without
  // padding.
  [[nodiscard]] static PkceVerifier generate();

  // The S256 challenge: SHA-256 of the verifier's characters, encoded the same
  // way (43 characters).
  [[nodiscard]] std::string challenge() const;
};

// A random `state` value for one sign-in (same form as a verifier), checked
// against the redirect so that only this flow's answer is accepted.
[[nodiscard]] std::string new_state();

} // namespace auth::pkce

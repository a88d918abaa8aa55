#pragma once

#include <string>
#include <string_view>

#include "auth/auth_config.h"
#include "auth/pkce.h"

namespace auth {

// One sign-in's start: the address the browser opens, and what the redirect
// is checked and exchanged with.
struct AuthorizationRequest {
  std::string url;
  pkce::PkceVerifier verifier;
  // Carried by the address and echoed by the provider in its redirect.
  std::string state;
};

// The scopes joined with single spaces.
[[nodiscard]] std::string joined_scopes(const AuthConfig &config);

// The authority verbatim, "/oauth2/v2.0/authorize?", then client_id,
// response_type, redirect_uri, response_mode, scope, prompt, code_challenge,
// code_challenge_method and state, in this order.
[[nodiscard]] std::string authorization_url(const AuthConfig &config, std::string_view challenge,
                                            std::string_view state);

// A new verifier and state, and the address that carries their challenge.
[[nodiscard]] AuthorizationRequest new_authorization_request(const AuthConfig &config);

// The authority verbatim followed by "/oauth2/v2.0/token".
[[nodiscard]] std::string token_endpoint(const AuthConfig &config);

} // namespace auth

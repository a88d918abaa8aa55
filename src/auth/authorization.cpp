/*
 * Builds the provider addresses a sign-in needs; new_authorization_request draws the one-time
 * values first and passes the challenge and state to authorization_url, so the address matches the
 * verifier and state returned beside it.
 */
#include "auth/authorization.h"

#include "auth/url_encoding.h"

namespace auth {

std::string joined_scopes(const AuthConfig &config) {
  std::string out;
  for (const auto &scope : config.scopes) {
    if (!out.empty())
      out.push_back(' ');
    out += scope;
  }
  return out;
}

std::string authorization_url(const AuthConfig &config, std::string_view challenge,
                              std::string_view state) {
  std::string out = config.authority;
  out += "/oauth2/v2.0/authorize?client_id=";
  out += url::percent_encode(config.client_id);
  out += "&response_type=code&redirect_uri=";
  out += url::percent_encode(config.redirect_uri);
  out += "&response_mode=query&scope=";
  // Encoding comes after the join, so the spaces between scopes are encoded too and the list stays
  // one query value.
  out += url::percent_encode(joined_scopes(config));
  out += "&prompt=select_account&code_challenge=";
  out += url::percent_encode(challenge);
  out += "&code_challenge_method=S256&state=";
  out += url::percent_encode(state);
  return out;
}

AuthorizationRequest new_authorization_request(const AuthConfig &config) {
  auto verifier = pkce::PkceVerifier::generate();
  auto state = pkce::new_state();
  // Built before the moves below, while verifier and state still hold their values.
  auto url = authorization_url(config, verifier.challenge(), state);
  return AuthorizationRequest{std::move(url), std::move(verifier), std::move(state)};
}

std::string token_endpoint(const AuthConfig &config) {
  return config.authority + "/oauth2/v2.0/token";
}

} // namespace auth

/*
 * Checks the pure building blocks of a sign-in, without a server or keyring: PKCE values, the
 * authorization address and form encoding. The address tests compare exact text, because the order
 * and escaping of the parameters are part of the result. Two encodings are in play: the address
 * writes a space as %20, the form body as a plus sign.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <regex>
#include <set>

#include "auth/authorization.h"
#include "auth/pkce.h"
#include "auth/url_encoding.h"
#include "util/base64.h"

namespace {

// 32 bytes, such as a SHA-256 digest, give 43 base64url characters without padding.
const std::regex url_safe_43("[A-Za-z0-9_-]{43}");

auth::AuthConfig default_like_config() {
  return auth::AuthConfig{
      .client_id = "11111111-2222-3333-4444-555555555555",
      .tenant_id = "common",
      .authority = "https://login.microsoftonline.com/common",
      .redirect_uri = "http://localhost:8765/auth/callback",
      .scopes = {"openid", "profile", "email", "offline_access", "api://abc/Notes.ReadWrite"},
  };
}

TEST(Pkce, VerifierAndChallengeAre43UrlSafeCharactersAndDiffer) {
  // Holds verifiers and challenges together, so an insert fails if a value repeats or a challenge
  // equals a verifier.
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto v = auth::pkce::PkceVerifier::generate();
    EXPECT_TRUE(std::regex_match(v.verifier, url_safe_43)) << v.verifier;
    const auto c = v.challenge();
    EXPECT_TRUE(std::regex_match(c, url_safe_43)) << c;
    EXPECT_EQ(c, v.challenge());
    EXPECT_TRUE(seen.insert(v.verifier).second);
    EXPECT_TRUE(seen.insert(c).second);
  }
  EXPECT_TRUE(std::regex_match(auth::pkce::new_state(), url_safe_43));
  EXPECT_NE(auth::pkce::new_state(), auth::pkce::new_state());
}

TEST(Pkce, ChallengeIsS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  const auth::pkce::PkceVerifier v{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"};
  EXPECT_EQ(v.challenge(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizationUrl, BuiltInSettingsGiveTheParametersInOrder) {
  const auto url = auth::authorization_url(default_like_config(), "CHALLENGE-_x", "STATE_1");
  EXPECT_EQ(url,
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize"
            "?client_id=11111111-2222-3333-4444-555555555555"
            "&response_type=code"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fauth%2Fcallback"
            "&response_mode=query"
            "&scope=openid%20profile%20email%20offline_access%20api%3A%2F%2Fabc%2FNotes.ReadWrite"
            "&prompt=select_account"
            "&code_challenge=CHALLENGE-_x"
            "&code_challenge_method=S256"
            "&state=STATE_1");
}

// The space, plus sign and é become %20, %2B and %C3%A9, while the tilde stays. The authority's
// final slash is kept, hence the double slash.
TEST(AuthorizationUrl, ValuesAreEncodedAndTheAuthorityIsVerbatim) {
  auto cfg = default_like_config();
  cfg.client_id = " c~i.d+é ";
  cfg.authority = "https://idp.example/tenant/";
  const auto url = auth::authorization_url(cfg, "x", "y");
  EXPECT_TRUE(url.starts_with("https://idp.example/tenant//oauth2/v2.0/authorize?"
                              "client_id=%20c~i.d%2B%C3%A9%20&"))
      << url;
  EXPECT_EQ(auth::token_endpoint(cfg), "https://idp.example/tenant//oauth2/v2.0/token");
}

TEST(AuthorizationUrl, NewRequestCarriesTheVerifiersChallengeAndItsState) {
  const auto cfg = default_like_config();
  const auto a = auth::new_authorization_request(cfg);
  const auto b = auth::new_authorization_request(cfg);
  EXPECT_EQ(a.url, auth::authorization_url(cfg, a.verifier.challenge(), a.state));
  EXPECT_NE(a.verifier.verifier, b.verifier.verifier);
  EXPECT_NE(a.state, b.state);
  // The address may carry the challenge but not the verifier, which has to stay secret until the
  // code is exchanged.
  EXPECT_EQ(a.url.find(a.verifier.verifier), std::string::npos);
}

TEST(FormEncoding, SerializerAndParser) {
  // Unlike in the address, the tilde is escaped here and the asterisk is not.
  EXPECT_EQ(auth::url::form_encode(" a*b-c._~/:é"), "+a*b-c._%7E%2F%3A%C3%A9");
  EXPECT_EQ(auth::url::form_body({{"client_id", " id "}, {"grant_type", "refresh_token"}}),
            "client_id=+id+&grant_type=refresh_token");
  // The empty piece between the two ampersands gives no pair, so six remain. The name %63ode
  // decodes to code and comes before the second one, so its value "A b" wins. Broken escapes such
  // as %zz stay as they are, and names are case-sensitive.
  const auto pairs = auth::url::parse_query("a=1&&b&c=x=y&%63ode=%41+b&code=second&bad=%zz%4");
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2].second, "x=y");
  EXPECT_EQ(auth::url::first_value(pairs, "code"), "A b");
  EXPECT_EQ(auth::url::first_value(pairs, "bad"), "%zz%4");
  EXPECT_EQ(auth::url::first_value(pairs, "Code"), std::nullopt);
}

} // namespace

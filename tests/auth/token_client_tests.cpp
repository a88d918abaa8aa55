/*
 * Drives the token client over real HTTP against a fake provider whose behaviour each test sets
 * beforehand. Codes come straight from the fake, without a browser or listener, and go to
 * exchange_code with the matching verifier; refresh tokens have to be registered with the fake
 * before a refresh can succeed. Failures are told apart by message: one for a request that got no
 * usable connection or ran out of time, one for a refusal by the provider, and one for a reply
 * that cannot be read. Recorded token requests show what was sent, or that nothing was.
 */
#include <gtest/gtest.h>

#include "auth/authorization.h"
#include "auth/pkce.h"
#include "auth/token_client.h"
#include "fake_identity_provider.h"

namespace {

using namespace std::chrono_literals;
using auth::token_client::Limits;

// Gives each test its own provider, config and verifier, as GoogleTest builds a new fixture object
// per test; behaviour set on the fake therefore does not leak into the next one.
class TokenClientTest : public ::testing::Test {
protected:
  TokenClientTest() {
    config.client_id = "client-1";
    config.tenant_id = "common";
    config.authority = idp.authority();
    // Nothing is bound to port 8765 here. The address is only a value that the code is issued for
    // and the form repeats.
    config.redirect_uri = "http://localhost:8765/auth/callback";
    config.scopes = {"openid", "profile", "email", "offline_access", "api://notes/Notes.ReadWrite"};
  }

  // A code that the fake binds to this verifier's challenge.
  std::string code_for(const auth::pkce::PkceVerifier &v) {
    return idp.issue_code(v.challenge(), config.client_id, config.redirect_uri);
  }

  // Declared before config and built before the constructor body runs, which reads its authority.
  fakes::FakeIdentityProvider idp;
  auth::AuthConfig config;
  const auth::pkce::PkceVerifier verifier = auth::pkce::PkceVerifier::generate();
};

TEST_F(TokenClientTest, CodeExchangeSendsTheFormAndYieldsTheAccount) {
  const auto code = code_for(verifier);
  const auto reply = auth::token_client::exchange_code(config, code, verifier.verifier);
  ASSERT_TRUE(reply.has_value()) << reply.error().describe();
  EXPECT_EQ(reply->expires_in, 3600);

  const auto requests = idp.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
  // Pins field order and form encoding: a space becomes +, a colon %3A and a slash %2F. The code
  // and the verifier are inserted as they are, so this comparison relies on neither holding a
  // character that needs escaping.
  EXPECT_EQ(requests[0].body, "client_id=client-1&grant_type=authorization_code&code=" + code +
                                  "&redirect_uri=http%3A%2F%2Flocalhost%3A8765%2Fauth%2Fcallback"
                                  "&code_verifier=" +
                                  verifier.verifier +
                                  "&scope=openid+profile+email+offline_access+api%3A%2F%2Fnotes%"
                                  "2FNotes.ReadWrite");

  // Read once and passed in, so that expires_at can be compared exactly with now + 3600 even if
  // the clock ticks during the test.
  const auto now = auth::token_client::unix_now();
  const auto sign_in = auth::token_client::sign_in_from(*reply, now);
  ASSERT_TRUE(sign_in.has_value()) << sign_in.error().describe();
  EXPECT_EQ(sign_in->identity,
            (auth::UserIdentity{"tenant-1", "object-1", "ada@example.test", "Ada"}));
  EXPECT_EQ(sign_in->tokens.access_token, reply->access_token);
  EXPECT_EQ(sign_in->tokens.refresh_token, reply->refresh_token);
  EXPECT_EQ(sign_in->tokens.expires_at, now + 3600);
}

TEST_F(TokenClientTest, WrongVerifierIsRefusedByTheProvider) {
  const auto code = code_for(verifier);
  // A second verifier has another challenge than the one the code was issued for. The refusal
  // keeps the provider's own body behind the prefix.
  const auto other = auth::pkce::PkceVerifier::generate();
  const auto reply = auth::token_client::exchange_code(config, code, other.verifier);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message(), R"(Token request failed: {"error":"invalid_grant"})");
}

// Each row fails at exactly one of two stages, the exchange or the reading of the account, and the
// other error is nullptr. Error bodies are decoded by their declared charset before they enter the
// message: bytes 0x93 and 0x94 under ISO-8859-1 come out as curly quotes, as in windows-1252, and
// undecodable bytes become U+FFFD, written EF BF BD. The UTF-16 body is given a length of 4
// because it contains NUL bytes that would end a C string.
TEST_F(TokenClientTest, RepliesThatDoNotMakeASignIn) {
  struct Case {
    const char *what;
    fakes::FakeIdentityProvider::Behaviour behaviour;
    const char *exchange_error; // of the request itself, or nullptr
    const char *sign_in_error;  // of reading the account from the reply, or nullptr
  } cases[] = {
      {"no refresh_token",
       {.include_refresh_token = false},
       "Failed to parse token response",
       nullptr},
      {"fractional expires_in",
       {.expires_in_json = "3599.5"},
       "Failed to parse token response",
       nullptr},
      {"quoted expires_in",
       {.expires_in_json = "\"3600\""},
       "Failed to parse token response",
       nullptr},
      {"no id_token",
       {.include_id_token = false},
       nullptr,
       "ID token not returned in initial auth"},
      {"id token without tid",
       {.claims_have_tid = false},
       nullptr,
       "Failed to parse ID token claims"},
      {"provider error",
       {.error_status = 400, .error_body = "AADSTS70008: expired"},
       "Token request failed: AADSTS70008: expired",
       nullptr},
      {"provider error, empty body", {.error_status = 503}, "Token request failed: ", nullptr},
      {"provider error, bad bytes",
       {.error_status = 500, .error_body = "x\xff"},
       "Token request failed: x\xef\xbf\xbd",
       nullptr},
      {"provider error in the declared Latin-1",
       {.error_status = 400,
        .error_body = "caf\xe9 \x93q\x94",
        .error_content_type = "text/plain; charset=\"ISO-8859-1\""},
       "Token request failed: caf\xc3\xa9 \xe2\x80\x9cq\xe2\x80\x9d",
       nullptr},
      {"provider error in the declared UTF-16",
       {.error_status = 400,
        .error_body = std::string("o\0k\0", 4),
        .error_content_type = "text/plain; Charset=UTF-16LE"},
       "Token request failed: ok",
       nullptr},
      {"provider error without a charset is UTF-8",
       {.error_status = 400, .error_body = "caf\xc3\xa9", .error_content_type = "text/plain"},
       "Token request failed: caf\xc3\xa9",
       nullptr},
      {"provider error in a charset nobody knows",
       {.error_status = 400, .error_body = "x\xe9", .error_content_type = "text/plain; charset=zz"},
       "Token request failed: x\xef\xbf\xbd",
       nullptr},
      {"provider error cut short",
       {.error_status = 500, .error_body = "server trouble", .cut_body = true},
       "Token request failed: ",
       nullptr},
      {"success cut short", {.cut_body = true}, "Failed to parse token response", nullptr},
  };
  for (const auto &c : cases) {
    idp.set_behaviour(c.behaviour);
    // The code is issued inside the loop, so no row depends on whether an earlier one used its
    // code up.
    const auto reply =
        auth::token_client::exchange_code(config, code_for(verifier), verifier.verifier);
    if (c.exchange_error) {
      ASSERT_FALSE(reply.has_value()) << c.what;
      EXPECT_EQ(reply.error().message(), c.exchange_error) << c.what;
      // With no reply there is nothing to read an account from, so the second stage is skipped.
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << c.what << ": " << reply.error().describe();
    // The time 0 has no influence here: the rows that get this far fail over the ID token.
    const auto sign_in = auth::token_client::sign_in_from(*reply, 0);
    ASSERT_FALSE(sign_in.has_value()) << c.what;
    EXPECT_EQ(sign_in.error().message(), c.sign_in_error) << c.what;
  }
}

// A reply whose body breaks off came all the same: its status decides, and
// it is never taken for a request that got no reply.
TEST_F(TokenClientTest, BodyThatBreaksOffIsAnUnreadableReply) {
  // Registered so that the refresh is not turned down for an unknown token, which would hide the
  // effect of the cut body.
  idp.accept_refresh_token("saved refresh");
  struct Case {
    fakes::FakeIdentityProvider::Behaviour behaviour;
    const char *exchange_error;
    const char *refresh_error;
  } cases[] = {
      {{.cut_body = true}, "Failed to parse token response", "Failed to parse token response"},
      {{.error_status = 400, .error_body = R"({"error":"invalid_grant"})", .cut_body = true},
       "Token request failed: ",
       "Token refresh failed: "},
  };
  // In the second row the message stops after the colon: the part of the error body that did
  // arrive is dropped, so a truncated invalid_grant is not reported as one.
  for (const auto &c : cases) {
    idp.set_behaviour(c.behaviour);
    const auto exchange =
        auth::token_client::exchange_code(config, code_for(verifier), verifier.verifier);
    ASSERT_FALSE(exchange.has_value());
    EXPECT_EQ(exchange.error().message(), c.exchange_error);
    const auto refresh = auth::token_client::refresh(config, "saved refresh");
    ASSERT_FALSE(refresh.has_value());
    EXPECT_EQ(refresh.error().message(), c.refresh_error);
    // Only the row without an error status is expected to carry a cause, as there the broken
    // transfer is what made the reply unreadable; with status 400 the status itself is the
    // failure.
    if (c.behaviour.error_status == 0) {
      // The transfer's own reason stays beneath.
      ASSERT_NE(exchange.error().cause(), nullptr);
      EXPECT_FALSE(exchange.error().cause()->message().empty());
    }
  }
}

TEST_F(TokenClientTest, StalledProviderEndsAtTheTotalLimit) {
  idp.set_behaviour({.stall = 10s});
  // The total of 300 ms lies below both the connect limit of 1 s and the stall of 10 s, so it is
  // the one that ends the call.
  const Limits short_limits{.connect = 1s, .total = 300ms};
  const auto exchange = auth::token_client::exchange_code(config, code_for(verifier),
                                                          verifier.verifier, short_limits);
  ASSERT_FALSE(exchange.has_value());
  EXPECT_EQ(exchange.error().message(), "Failed to send token request");
  ASSERT_NE(exchange.error().cause(), nullptr);

  // This token was never registered, yet the outcome is a send failure and not a refusal, because
  // time runs out before the provider's verdict arrives.
  const auto refresh = auth::token_client::refresh(config, "refresh-x", short_limits);
  ASSERT_FALSE(refresh.has_value());
  EXPECT_EQ(refresh.error().message(), "Failed to send refresh token request");
}

// A reply far past the limit, announced by its length or sent chunked with
// none, to either grant and whatever its status: the transfer stops near the
// limit, and the message names it.
TEST_F(TokenClientTest, ReplyPastTheLimitStopsAndNamesIt) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  // Ties the default to the text below, which says 1 MiB; changing the limit alone stops the test
  // here.
  ASSERT_EQ(Limits{}.reply_bytes, 1 * MiB);
  idp.accept_refresh_token("saved refresh");
  const char *message = "The token reply from the identity provider is larger than 1 MiB";
  // Four combinations are run. An announced length could be refused from the header, while a
  // chunked body can only be counted as it arrives, so both ways need covering. Status 400 shows
  // that the size error takes precedence over the provider's refusal.
  for (const int status : {200, 400}) {
    for (const bool announced : {true, false}) {
      const std::string what = std::to_string(status) + (announced ? " announced" : " chunked");
      idp.set_behaviour({.huge_body = fakes::HugeBody{
                             .size = 32 * MiB, .announced = announced, .status = status}});
      const auto exchange =
          auth::token_client::exchange_code(config, code_for(verifier), verifier.verifier);
      ASSERT_FALSE(exchange.has_value()) << what;
      EXPECT_EQ(exchange.error().message(), message) << what;
      // The kind lets callers recognise this failure without comparing message text.
      EXPECT_EQ(exchange.error().kind(), util::ErrorKind::reply_too_large) << what;
      const auto refresh = auth::token_client::refresh(config, "saved refresh");
      ASSERT_FALSE(refresh.has_value()) << what;
      // The bound is 2 * (1 + 16) = 34 MiB for the exchange and the refresh together, against 64
      // MiB had both bodies been sent whole.
      EXPECT_EQ(refresh.error().message(), message) << what;
      // Both cut off close to the limit (the rest in the connection's buffers).
      EXPECT_LE(idp.huge_bytes_sent(), 2 * (Limits{}.reply_bytes + 16 * MiB)) << what;
    }
  }

  // A reply of exactly the limit is read (and is no token reply).
  idp.set_behaviour({.huge_body = fakes::HugeBody{.size = 1 * MiB, .announced = false}});
  // The limit is inclusive: 1 MiB passes the size check and fails only in the parser, hence the
  // other message.
  EXPECT_EQ(auth::token_client::refresh(config, "saved refresh").error().message(),
            "Failed to parse token response");
}

// Guards the limits that apply when a caller passes none, as most tests here do.
TEST_F(TokenClientTest, DefaultLimitsAreFiveAndTwelveSeconds) {
  const Limits limits;
  EXPECT_EQ(limits.connect, 5s);
  EXPECT_EQ(limits.total, 12s);
}

TEST_F(TokenClientTest, RefreshSendsItsFormAndKeepsTheEarlierIdTokenWhenNoneComes) {
  idp.accept_refresh_token("saved refresh");
  idp.set_behaviour({.include_id_token = false});
  const auto reply = auth::token_client::refresh(config, "saved refresh");
  ASSERT_TRUE(reply.has_value()) << reply.error().describe();
  // The form encoding turns the space in the token into +. back() picks the latest request the
  // fake recorded.
  EXPECT_EQ(idp.token_requests().back().body,
            "client_id=client-1&grant_type=refresh_token&refresh_token=saved+refresh"
            "&scope=openid+profile+email+offline_access+api%3A%2F%2Fnotes%2FNotes.ReadWrite");
  // The provider sent no ID token, so the one passed in survives, and the expiry is the given time
  // plus the lifetime: 50 + 3600 = 3650.
  const auto tokens = auth::token_client::refreshed_tokens(*reply, "earlier id", 50);
  EXPECT_EQ(tokens.id_token, "earlier id");
  EXPECT_EQ(tokens.expires_at, 3650);

  // An unregistered token gets the provider's refusal, reported with the refresh prefix rather
  // than the one used for exchanges.
  const auto refused = auth::token_client::refresh(config, "never issued");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), R"(Token refresh failed: {"error":"invalid_grant"})");
}

TEST_F(TokenClientTest, NoReplyIsASendFailure) {
  config.authority = "http://127.0.0.1:1/tenant"; // nothing listens on port 1
  // A refused connection leaves no status or body to quote, so the message is the fixed one for
  // its grant. An address that cannot be parsed, further down, ends the same way.
  EXPECT_EQ(auth::token_client::exchange_code(config, "c", "v").error().message(),
            "Failed to send token request");
  EXPECT_EQ(auth::token_client::refresh(config, "r").error().message(),
            "Failed to send refresh token request");
  config.authority = "not a url";
  EXPECT_EQ(auth::token_client::exchange_code(config, "c", "v").error().message(),
            "Failed to send token request");
}

TEST_F(TokenClientTest, PlainHttpToAnotherHostIsNeverSent) {
  // Leaves host, port and path without the scheme, so that other text can be put in front of the
  // host.
  const auto here = idp.authority().substr(std::string_view("http://").size());
  for (const auto &authority :
       std::vector<std::string>{"http://login.example.invalid/common", "http://127.0.0.1\\@" + here,
                                "http://127.0.0.1@" + here, "http://user:pw@" + here}) {
    config.authority = authority;
    const auto exchange = auth::token_client::exchange_code(config, "c", "v");
    ASSERT_FALSE(exchange.has_value()) << authority;
    EXPECT_EQ(exchange.error().message(), "Failed to send token request");
    // The outer message equals that of a network failure; only the cause tells that the address
    // was turned down beforehand.
    EXPECT_EQ(exchange.error().cause()->message(), "the token endpoint is not an https address");
    EXPECT_EQ(auth::token_client::refresh(config, "r").error().message(),
              "Failed to send refresh token request");
  }
  // Checked after the loop, so it covers both grants for the four addresses.
  EXPECT_TRUE(idp.token_requests().empty());
}

TEST_F(TokenClientTest, OtherSpellingsOfThisMachineReachIt) {
  // As libcurl reads them, each names 127.0.0.1, where the provider listens.
  const auto rest = idp.authority().substr(std::string_view("http://127.0.0.1").size());
  // %31 is an escaped 1, 127.1 is the short form, and 2130706433 is 127 * 16777216 + 1, the
  // address as one number. The last entry varies the case of the scheme instead and so brings its
  // own, which the next line allows for.
  for (const std::string host : {"127.0.0.%31", "127.1", "2130706433", "HTTP://127.0.0.1"}) {
    config.authority = (host.starts_with("HTTP") ? host : "http://" + host) + rest;
    const auto refused = auth::token_client::refresh(config, "never issued");
    ASSERT_FALSE(refused.has_value());
    // This refusal is the provider's own answer, so getting it proves that the request arrived; an
    // address rejected locally would give the send failure.
    EXPECT_EQ(refused.error().message(), R"(Token refresh failed: {"error":"invalid_grant"})")
        << config.authority;
  }
  // One request per spelling, with none repeated and none lost.
  EXPECT_EQ(idp.token_requests().size(), 4u);
}

} // namespace

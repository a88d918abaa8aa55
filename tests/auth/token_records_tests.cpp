/*
 * Pins down the sign-in code that needs no network: reading the token reply, the stored token set
 * and the ID token, writing records back as JSON, and working out expiry times. Most tests are
 * tables of input text with the record or the error message expected for it. The readers are
 * strict about the fields they know and lenient about others, and the messages are compared
 * literally, so rewording one breaks a test. The last tests join the pieces as a sign-in does,
 * from a reply and the current time to an identity and tokens.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "api/records.h"
#include "auth/token_client.h"
#include "auth/token_response.h"
#include "auth/tokens.h"
#include "util/base64.h"

namespace {

// Encodes claims as the middle segment of a token. The span views the bytes of s without copying,
// so it is valid only for the duration of this call.
std::string b64(std::string_view s) {
  return util::base64::encode_url_safe(
      std::span(reinterpret_cast<const std::uint8_t *>(s.data()), s.size()));
}

// expires_in must be written as an integer that fits 64 signed bits: 9223372036854775807 is read
// and one more is refused, and so are 3600.0 and 36e2 although both equal 3600. A repeated known
// field is refused, a repeated unknown one is ignored, even in a nested object. An id_token of
// null counts as absent, but a number in its place is an error. A byte order mark before the
// object is refused too.
TEST(TokenResponse, ReadsStrictly) {
  struct Case {
    const char *body;
    std::optional<auth::TokenResponse> expected; // nullopt: refused
  } cases[] = {
      {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_in":3600})",
       auth::TokenResponse{"a", "r", "i", 3600}},
      {R"( {"token_type":"Bearer","scope":"x","ext_expires_in":1.5,"expires_in":-5,
            "refresh_token":"r","access_token":"a","nested":{"a":1,"a":2}} )"
       "\n",
       auth::TokenResponse{"a", "r", std::nullopt, -5}},
      {R"({"access_token":"a","refresh_token":"r","id_token":null,"expires_in":1})",
       auth::TokenResponse{"a", "r", std::nullopt, 1}},
      {R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775807})",
       auth::TokenResponse{"a", "r", std::nullopt, std::numeric_limits<std::int64_t>::max()}},
      {R"({"access_token":"a","refresh_token":"r","extra":1,"extra":2,"expires_in":1})",
       auth::TokenResponse{"a", "r", std::nullopt, 1}},
      {R"({"access_token":"a","expires_in":3600})", std::nullopt}, // no refresh_token
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600.5})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_in":3600.0})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_in":36e2})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"3600"})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_in":9223372036854775808})",
       std::nullopt},
      {R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":1})",
       std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","id_token":5,"expires_in":1})", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1} x)", std::nullopt},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1}{})", std::nullopt},
      {R"(["a","r",null,1])", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"access_token\":\"a\",\"refresh_token\":\"r\",\"expires_in\":1}",
       std::nullopt},
  };
  for (const auto &c : cases) {
    const auto got = auth::read_token_response(c.body);
    // got.error() is streamed only when the assertion fails, so it is not touched on a result that
    // holds a value.
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().message();
      EXPECT_EQ(*got, *c.expected) << c.body;
    } else {
      EXPECT_FALSE(got.has_value()) << c.body;
    }
  }
}

TEST(TokenResponse, RefusalsNameTheRecordAndTheField) {
  // The empty array is reported by its type, and not as an object without fields.
  EXPECT_EQ(auth::read_token_response("[]").error().message(),
            "invalid type: sequence, expected struct TokenResponse");
  EXPECT_EQ(auth::read_token_response(R"({"access_token":"a","expires_in":1})").error().message(),
            "missing field `refresh_token`");
  EXPECT_EQ(
      auth::read_token_response(R"({"access_token":"a","refresh_token":"r","expires_in":"1"})")
          .error()
          .message(),
      "invalid type: string \"1\", expected i64");
}

// The sign-in records report the first fault member by member, whatever the
// order of the keys in the text, and a fault of the text itself before any;
// met values are described as JSON writes them back.
TEST(TokenResponse, ReportsTheFirstFaultInMemberOrder) {
  // Deep enough to overflow the stack of a reader that recursed per level.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The body is a std::string because some rows contain NUL bytes. Member order starts with
  // access_token, so its wrong type is reported in the first row although expires_in is faulty
  // earlier in the text. A duplicate outranks a wrong type of the same field, and a missing
  // refresh_token outranks a bad expires_in. The integer one below the 64-bit minimum is described
  // as floating point, since it fits no integer type.
  struct Case {
    std::string body;
    const char *error; // nullptr: read
  } cases[] = {
      {R"({"expires_in":"x","access_token":1})", "invalid type: integer `1`, expected a string"},
      {R"({"expires_in":1,"access_token":"a","refresh_token":"r","access_token":"a"})",
       "duplicate field `access_token`"},
      {R"({"access_token":1,"access_token":"a","refresh_token":"r","expires_in":1})",
       "duplicate field `access_token`"},
      {R"({"expires_in":true,"access_token":"a"})", "missing field `refresh_token`"},
      {R"({"access_token":1,"refresh_token":"r","expires_in":1,)", "EOF while parsing a value"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1e15})",
       "invalid type: floating point `1e+15`, expected i64"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":"\u001f\u00e9"})",
       "invalid type: string \"\\u001f\u00e9\", expected i64"},
      {R"({"access_token":"a","refresh_token":"r","expires_in":1,"x":)" + deep + "}", nullptr},
      // A NUL byte is no white space after the object, and inside a string it
      // is a control character.
      {std::string(R"({"access_token":"a","refresh_token":"r","expires_in":1})") +
           std::string("\0junk", 5),
       "trailing characters"},
      {std::string(R"({"access_token":"a)") + std::string("\0", 1) +
           R"(","refresh_token":"r","expires_in":1})",
       "control character (\\u0000-\\u001F) found while parsing a string"},
  };
  for (const auto &c : cases) {
    const auto got = auth::read_token_response(c.body);
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.body << ": " << got.error().message();
    } else {
      // ASSERT and not EXPECT, because the next line reads error(), which a successful result does
      // not have.
      ASSERT_FALSE(got.has_value()) << c.body;
      EXPECT_EQ(got.error().message(), c.error) << c.body;
    }
  }
}

// The token reply, the stored token set and the notes service's reply all
// take white space after their value and nothing else: not a NUL byte, nor
// what follows one.
TEST(StrictReaders, OnlyWhiteSpaceMayFollowTheValue) {
  using Reader = std::function<util::Result<void>(const std::string &)>;
  // The readers return results of different types. This drops the value and keeps the error, so
  // that they share one signature and fit in one table.
  const auto ok = [](const auto &read) -> util::Result<void> {
    if (!read)
      return std::unexpected(read.error());
    return {};
  };
  // Each value is complete and readable by itself, so a failure below can come only from what is
  // appended to it.
  const struct {
    const char *what;
    std::string value;
    Reader read;
  } readers[] = {
      {"token reply", R"({"access_token":"a","refresh_token":"r","expires_in":1})",
       [&](const std::string &t) { return ok(auth::read_token_response(t)); }},
      {"stored token set",
       R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":1})",
       [&](const std::string &t) { return ok(auth::read_auth_tokens(t)); }},
      {"ID token claims", R"({"tid":"T","oid":"O"})",
       [&](const std::string &t) { return ok(auth::read_id_token_claims(t)); }},
      {"service note",
       R"({"id":"n","type":"text","title":"t","content":"","color":"sand","pinned":false,)"
       R"("archived":false,"version":1,"createdAt":"c","updatedAt":"u"})",
       [&](const std::string &t) { return ok(api::parse_note(t)); }},
      {"service list", "[]", [&](const std::string &t) { return ok(api::parse_note_list(t)); }},
  };
  // Endings with a NUL are built with an explicit length, as a plain literal would stop at the
  // first one. Form feed and no-break space are listed because other notions of white space
  // include them, while JSON allows only space, tab, line feed and carriage return.
  const struct {
    std::string after;
    bool read;
  } endings[] = {
      {"", true},
      {" \t\r\n", true},
      {std::string(1, '\0'), false},
      {std::string("\0junk", 5), false},
      {std::string(" \0 ", 3), false},
      {"\f", false},
      {"\xC2\xA0", false}, // no-break space is not JSON white space
      {"x", false},
  };
  // Pairs the five readers with the eight endings, 40 combinations in all.
  for (const auto &r : readers) {
    for (const auto &e : endings) {
      // PrintToString escapes the ending, so that a NUL or a form feed can be seen in the failure
      // output.
      SCOPED_TRACE(std::string(r.what) + " followed by " + ::testing::PrintToString(e.after));
      const auto got = r.read(r.value + e.after);
      if (e.read) {
        EXPECT_TRUE(got.has_value()) << got.error().describe();
      } else {
        ASSERT_FALSE(got.has_value());
        // Only the start is compared, which leaves each reader free to add detail after it.
        EXPECT_TRUE(got.error().message().starts_with("trailing characters"))
            << got.error().message();
      }
    }
  }
}

TEST(IdToken, PayloadIsStrictUrlSafeBase64OfTheClaims) {
  // iss is an unknown claim and gets ignored, and a name of null reads as absent, the same as a
  // name that is left out.
  const auto claims = b64(R"({"iss":"x","tid":"T","oid":"O","email":"e@x","name":null})");
  struct Case {
    std::string token;
    std::optional<auth::IdTokenClaims> expected;
    const char *error;
  } cases[] = {
      {"h." + claims + ".sig", auth::IdTokenClaims{"T", "O", "e@x", std::nullopt}, nullptr},
      {"." + claims + ".", auth::IdTokenClaims{"T", "O", "e@x", std::nullopt}, nullptr},
      {"h." + b64(R"({"tid":"T","oid":"O"})") + ".s",
       auth::IdTokenClaims{"T", "O", std::nullopt, std::nullopt}, nullptr},
      {"h." + claims, std::nullopt, "Invalid ID token format"},
      {"h." + claims + ".s.x", std::nullopt, "Invalid ID token format"},
      {"h." + b64(R"({"tid":"T","oid":"O","x":1})") + "=.s", std::nullopt,
       "Failed to decode ID token payload"},
      {"h.e30%.s", std::nullopt, "Failed to decode ID token payload"},
      {"h." + b64(R"({"oid":"O"})") + ".s", std::nullopt, "Failed to parse ID token claims"},
      {"h." + b64(R"({"tid":"T"})") + ".s", std::nullopt, "Failed to parse ID token claims"},
      {"h." + b64(R"({"tid":"T","tid":"T","oid":"O"})") + ".s", std::nullopt,
       "Failed to parse ID token claims"},
      {"h." + b64(R"({"tid":1,"oid":"O"})") + ".s", std::nullopt,
       "Failed to parse ID token claims"},
      {"h." + b64("not json") + ".s", std::nullopt, "Failed to parse ID token claims"},
  };
  // A token needs exactly two dots; the parts around the payload may be empty and do not affect
  // the result. The three messages follow the steps of reading: split, decode, parse. In the
  // padding row the JSON is 27 bytes long and encodes to exactly 36 characters, so the added = is
  // surplus and fails in decoding. tid and oid are both required, and must be strings that appear
  // once.
  for (const auto &c : cases) {
    const auto got = auth::parse_id_token(c.token);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.token << ": " << got.error().describe();
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got.has_value()) << c.token;
      EXPECT_EQ(got.error().message(), c.error) << c.token;
    }
  }
}

TEST(AuthTokens, JsonRoundTripAndStrictReading) {
  // Chosen for the writer: a quote, a backslash and a line feed need escaping, é does not, the ID
  // token is empty, and the expiry is negative.
  const auth::AuthTokens t{"a\"\\\n", "r/é", "", -42};
  const auto json = auth::to_json(t);
  // The empty id_token is written as an empty string rather than left out, because the reader
  // below demands the key.
  EXPECT_EQ(json,
            R"({"access_token":"a\"\\\n","refresh_token":"r/é","id_token":"","expires_at":-42})");
  EXPECT_EQ(auth::read_auth_tokens(json + " \n\t\r").value(), t);
  EXPECT_EQ(
      auth::read_auth_tokens(
          R"({"extra":[1],"access_token":"a","refresh_token":"r","id_token":"i","expires_at":1})")
          .value(),
      (auth::AuthTokens{"a", "r", "i", 1}));
  // Unlike in the token reply, id_token is required here: the first row fails for lacking it. The
  // others cover a duplicate, three values of expires_at that are not integers, and text after the
  // object.
  for (
      const char *bad : {
          R"({"access_token":"a","refresh_token":"r","expires_at":1})",
          R"({"access_token":"a","refresh_token":"r","id_token":"i","id_token":"i","expires_at":1})",
          R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":1.5})",
          R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":"1"})",
          R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":null})",
          R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_at":1}x)",
      })
    EXPECT_FALSE(auth::read_auth_tokens(bad).has_value()) << bad;
  // Both refresh_token and id_token are missing; the one that comes first in member order is
  // named.
  EXPECT_EQ(auth::read_auth_tokens(R"({"access_token":"a","expires_at":1})").error().message(),
            "missing field `refresh_token`");
  EXPECT_EQ(auth::read_auth_tokens("1").error().message(),
            "invalid type: integer `1`, expected struct AuthTokens");
}

TEST(UserIdentity, JsonAlwaysHasFourKeysAndTheKeyIsTidColonOid) {
  // Absent values are written as null instead of dropping their keys, so a consumer finds the same
  // four keys whatever the account provides.
  EXPECT_EQ(auth::to_json(auth::UserIdentity{"T", "O", std::nullopt, std::nullopt}),
            R"({"tid":"T","oid":"O","email":null,"name":null})");
  const auth::UserIdentity full{"T", "O", "e@x", "N \"q\""};
  EXPECT_EQ(auth::to_json(full), R"({"tid":"T","oid":"O","email":"e@x","name":"N \"q\""})");
  // email and name stay out of the key, so a change to either leaves it the same.
  EXPECT_EQ(auth::identity_key(full), "T:O");
}

// A plain sum could leave the 64-bit range, which is undefined for signed integers, so the result
// stops at the limit: 1000 + max gives max, and -1000 + min gives min. max + 0 reaches the limit
// without overflow and is returned unchanged.
TEST(Expiry, IsNowPlusExpiresInHeldAtTheEnds) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  using auth::token_client::expiry;
  EXPECT_EQ(expiry(1000, 3600), 4600);
  EXPECT_EQ(expiry(1000, -3600), -2600);
  EXPECT_EQ(expiry(1000, max), max);
  EXPECT_EQ(expiry(-1000, min), min);
  EXPECT_EQ(expiry(max, 0), max);
}

TEST(SignInFrom, NeedsAnIdTokenAndKeepsItsClaims) {
  auth::TokenResponse reply{"a", "r", std::nullopt, 60};
  // An initial sign-in has no earlier ID token to fall back on, so a reply without one is an error
  // here, whereas refreshed_tokens accepts it.
  EXPECT_EQ(auth::token_client::sign_in_from(reply, 100).error().message(),
            "ID token not returned in initial auth");
  reply.id_token = "h." + b64(R"({"tid":"T","oid":"O","name":"N"})") + ".";
  const auto s = auth::token_client::sign_in_from(reply, 100).value();
  EXPECT_EQ(s.identity, (auth::UserIdentity{"T", "O", std::nullopt, "N"}));
  // The raw ID token is stored whole, not just its claims, and the expiry is 100 + 60 = 160.
  EXPECT_EQ(s.tokens, (auth::AuthTokens{"a", "r", *reply.id_token, 160}));

  // Access and refresh token come from the new reply and the expiry is 5 + 10 = 15; only the ID
  // token falls back to the old one.
  const auto kept = auth::token_client::refreshed_tokens({"a2", "r2", std::nullopt, 10}, "old", 5);
  EXPECT_EQ(kept, (auth::AuthTokens{"a2", "r2", "old", 15}));
  // An ID token in the reply wins over the old one. It is taken as it stands: "new" has no dots
  // and would not parse as a token.
  const auto replaced = auth::token_client::refreshed_tokens({"a2", "r2", "new", 10}, "old", 5);
  EXPECT_EQ(replaced.id_token, "new");
}

} // namespace

/*
 * Turns the token endpoint's reply and an ID token's payload into plain structs. Each struct has a
 * constant table pairing a JSON key with a required flag and a lambda that stores the value, and
 * strict_json::read_record applies it to the text. parse_id_token cuts out and decodes the
 * payload, then goes through read_id_token_claims, so both routes to the claims share one table.
 */
#include "auth/token_response.h"

#include <algorithm>
#include <array>

#include "auth/strict_json.h"
#include "util/base64.h"

namespace auth {
namespace {

namespace json = strict_json::json;

// Optional members read null as absent.
const std::array<json::Member<TokenResponse>, 4> response_members{{
    {"access_token", true,
     [](json::Reader &in, TokenResponse &r) { return json::into(in.string(), r.access_token); }},
    {"refresh_token", true,
     [](json::Reader &in, TokenResponse &r) { return json::into(in.string(), r.refresh_token); }},
    {"id_token", false,
     [](json::Reader &in, TokenResponse &r) {
       return json::into_optional(in, json::read_string, r.id_token);
     }},
    {"expires_in", true,
     [](json::Reader &in, TokenResponse &r) { return json::into(in.i64(), r.expires_in); }},
}};

// A payload without tid or oid is refused, while one without email or name still reads.
const std::array<json::Member<IdTokenClaims>, 4> claims_members{{
    {"tid", true,
     [](json::Reader &in, IdTokenClaims &r) { return json::into(in.string(), r.tid); }},
    {"oid", true,
     [](json::Reader &in, IdTokenClaims &r) { return json::into(in.string(), r.oid); }},
    {"email", false,
     [](json::Reader &in, IdTokenClaims &r) {
       return json::into_optional(in, json::read_string, r.email);
     }},
    {"name", false,
     [](json::Reader &in, IdTokenClaims &r) {
       return json::into_optional(in, json::read_string, r.name);
     }},
}};

} // namespace

util::Result<TokenResponse> read_token_response(std::string_view body) {
  return strict_json::read_record(body, "TokenResponse", response_members);
}

util::Result<IdTokenClaims> read_id_token_claims(std::string_view json) {
  return strict_json::read_record(json, "IdTokenClaims", claims_members);
}

util::Result<IdTokenClaims> parse_id_token(std::string_view id_token) {
  // Two dots guarantee that both searches below succeed, so npos never enters the arithmetic.
  // Empty parts pass: ".." yields an empty payload.
  if (std::ranges::count(id_token, '.') != 2)
    return util::fail("Invalid ID token format");
  const auto first_dot = id_token.find('.');
  const auto second_dot = id_token.find('.', first_dot + 1);
  // In "aa.bbb.c" the dots are at 2 and 6, so the payload starts at 3 and has 6 - 2 - 1 = 3
  // characters.
  const auto payload = id_token.substr(first_dot + 1, second_dot - first_dot - 1);
  const auto json =
      TRY_CTX(util::base64::decode_url_safe(payload), "Failed to decode ID token payload");
  return util::with_context(read_id_token_claims(json), "Failed to parse ID token claims");
}

} // namespace auth

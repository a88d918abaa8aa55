#include "auth/token_response.h"

#include <algorithm>

#include "auth/strict_json.h"
#include "util/base64.h"

namespace auth {

util::Result<TokenResponse> read_token_response(std::string_view body) {
  const auto doc = TRY(strict_json::parse(body));
  strict_json::RecordReader r(doc, "TokenResponse");
  TokenResponse out;
  out.access_token = r.required_string("access_token");
  out.refresh_token = r.required_string("refresh_token");
  out.id_token = r.optional_string("id_token");
  out.expires_in = r.required_i64("expires_in");
  TRY(r.finish());
  return out;
}

util::Result<IdTokenClaims> read_id_token_claims(std::string_view json) {
  const auto doc = TRY(strict_json::parse(json));
  strict_json::RecordReader r(doc, "IdTokenClaims");
  IdTokenClaims out;
  out.tid = r.required_string("tid");
  out.oid = r.required_string("oid");
  out.email = r.optional_string("email");
  out.name = r.optional_string("name");
  TRY(r.finish());
  return out;
}

util::Result<IdTokenClaims> parse_id_token(std::string_view id_token) {
  if (std::ranges::count(id_token, '.') != 2)
    return util::fail("Invalid ID token format");
  const auto first_dot = id_token.find('.');
  const auto second_dot = id_token.find('.', first_dot + 1);
  const auto payload = id_token.substr(first_dot + 1, second_dot - first_dot - 1);
  const auto json =
      TRY_CTX(util::base64::decode_url_safe(payload), "Failed to decode ID token payload");
  return util::with_context(read_id_token_claims(json), "Failed to parse ID token claims");
}

} // namespace auth

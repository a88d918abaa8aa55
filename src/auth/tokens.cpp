#include "auth/tokens.h"

#include <array>

#include "api/json_text.h"
#include "util/strict_json.h"

namespace auth {

void write_json(const AuthTokens &tokens, std::string &out) {
  using namespace api::json_text;
  out.push_back('{');
  append_key(out, "access_token");
  append_string(out, tokens.access_token);
  out.push_back(',');
  append_key(out, "refresh_token");
  append_string(out, tokens.refresh_token);
  out.push_back(',');
  append_key(out, "id_token");
  append_string(out, tokens.id_token);
  out.push_back(',');
  append_key(out, "expires_at");
  out += std::to_string(tokens.expires_at);
  out.push_back('}');
}

std::string to_json(const AuthTokens &tokens) {
  std::string out;
  write_json(tokens, out);
  return out;
}

util::Result<AuthTokens> read_auth_tokens(std::string_view text) {
  namespace sj = util::strict_json;
  auto parsed = sj::parse_record(text);
  if (!parsed)
    return util::fail(std::move(parsed).error());
  const nlohmann::json &object = *parsed;
  if (!object.is_object())
    return util::fail(sj::invalid_type(object, "struct AuthTokens"));

  static constexpr std::array<std::string_view, 4> keys = {"access_token", "refresh_token",
                                                           "id_token", "expires_at"};
  for (const std::string_view key : keys)
    if (!object.contains(key))
      return util::fail("missing field `" + std::string(key) + "`");

  AuthTokens tokens;
  std::string *texts[] = {&tokens.access_token, &tokens.refresh_token, &tokens.id_token};
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = sj::read_string(object.at(keys[i]));
    if (!value)
      return util::fail(std::move(value).error());
    *texts[i] = std::move(*value);
  }
  auto expires_at = sj::read_i64(object.at("expires_at"));
  if (!expires_at)
    return util::fail(std::move(expires_at).error());
  tokens.expires_at = *expires_at;
  return tokens;
}

} // namespace auth

#include "auth/tokens.h"

#include "auth/strict_json.h"

namespace auth {
namespace {

using strict_json::Value;

std::string compact(const Value &v) {
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

Value text_or_null(const std::optional<std::string> &text) {
  return text ? Value(*text) : Value(nullptr);
}

} // namespace

std::string to_json(const AuthTokens &tokens) {
  Value v = Value::object();
  v["access_token"] = tokens.access_token;
  v["refresh_token"] = tokens.refresh_token;
  v["id_token"] = tokens.id_token;
  v["expires_at"] = tokens.expires_at;
  return compact(v);
}

util::Result<AuthTokens> read_auth_tokens(std::string_view json) {
  const auto doc = TRY(strict_json::parse(json));
  strict_json::RecordReader r(doc, "AuthTokens");
  AuthTokens tokens;
  tokens.access_token = r.required_string("access_token");
  tokens.refresh_token = r.required_string("refresh_token");
  tokens.id_token = r.required_string("id_token");
  tokens.expires_at = r.required_i64("expires_at");
  TRY(r.finish());
  return tokens;
}

void append_json(const UserIdentity &identity, std::string &out) {
  Value v = Value::object();
  v["tid"] = identity.tid;
  v["oid"] = identity.oid;
  v["email"] = text_or_null(identity.email);
  v["name"] = text_or_null(identity.name);
  out += compact(v);
}

std::string to_json(const UserIdentity &identity) {
  std::string out;
  append_json(identity, out);
  return out;
}

std::string identity_key(const UserIdentity &identity) { return identity.tid + ":" + identity.oid; }

} // namespace auth

/*
 * Writes a token set and a user's identity as JSON, and reads the token set back. Both writers
 * fill an ordered object and share compact, while the reader uses a table of required keys. The
 * names in to_json and token_members must match, or saved tokens would no longer read.
 */
#include "auth/tokens.h"

#include <array>

#include <nlohmann/json.hpp>

#include "auth/strict_json.h"

namespace auth {
namespace {

namespace json = strict_json::json;
using Value = nlohmann::ordered_json;

std::string compact(const Value &v) {
  // Indent -1 keeps the text on one line. Invalid UTF-8 becomes U+FFFD, where the default handler
  // would throw.
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

Value text_or_null(const std::optional<std::string> &text) {
  return text ? Value(*text) : Value(nullptr);
}

const std::array<json::Member<AuthTokens>, 4> token_members{{
    {"access_token", true,
     [](json::Reader &in, AuthTokens &r) { return json::into(in.string(), r.access_token); }},
    {"refresh_token", true,
     [](json::Reader &in, AuthTokens &r) { return json::into(in.string(), r.refresh_token); }},
    {"id_token", true,
     [](json::Reader &in, AuthTokens &r) { return json::into(in.string(), r.id_token); }},
    {"expires_at", true,
     [](json::Reader &in, AuthTokens &r) { return json::into(in.i64(), r.expires_at); }},
}};

} // namespace

std::string to_json(const AuthTokens &tokens) {
  // ordered_json keeps insertion order, so these assignments fix the order of the keys.
  Value v = Value::object();
  v["access_token"] = tokens.access_token;
  v["refresh_token"] = tokens.refresh_token;
  v["id_token"] = tokens.id_token;
  v["expires_at"] = tokens.expires_at;
  return compact(v);
}

util::Result<AuthTokens> read_auth_tokens(std::string_view json) {
  return strict_json::read_record(json, "AuthTokens", token_members);
}

// Adds to out without clearing it, so a caller can write the object inside a larger one.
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

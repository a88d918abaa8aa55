/*
 * Serves an authorize and a token endpoint on the loopback address and keeps the codes, refresh
 * tokens and requests it has seen. A code made by the authorize endpoint or by `issue_code` is
 * stored with its challenge, and the token endpoint redeems it once, after comparing it with the
 * verifier. The configured behaviour can delay or replace these replies. The server's handlers and
 * the test share this state, so it is used under one mutex, and functions ending in _locked expect
 * the caller to hold it.
 */
#include "fake_identity_provider.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace fakes {
namespace {

// Gives the value of a hex digit in either case, or -1, which callers use to recognise a character
// that is no digit.
int hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

std::string form_decode(const std::string &s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its name or value. A name without
// "=" gets an empty value, and emplace keeps the first of repeated names: "a&b=1&b=2" gives a = ""
// and b = "1".
std::map<std::string, std::string> parse_form(const std::string &body) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    auto amp = body.find('&', pos);
    if (amp == std::string::npos)
      amp = body.size();
    const auto pair = body.substr(pos, amp - pos);
    const auto eq = pair.find('=');
    if (!pair.empty())
      out.emplace(form_decode(pair.substr(0, eq)),
                  eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1)));
    // After the last pair this is one past the body's size, which ends the loop.
    pos = amp + 1;
  }
  return out;
}

std::string url_encode(const std::string &s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be outside what isalnum accepts and would
  // give a wrong index into `digits`.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

} // namespace

std::string FakeIdentityProvider::base64url(const std::string &bytes) {
  // Base64 writes 4 characters for every 3 bytes or part of them, and EVP_EncodeBlock adds a
  // terminating null. One byte needs 4 + 1 = 5; the returned 4 leaves the null out, and removing
  // the two "=" leaves 2 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                reinterpret_cast<const unsigned char *>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  for (char &c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

std::string FakeIdentityProvider::s256(const std::string &verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size(), digest);
  // Encodes the 32 raw bytes of the digest and not their hex form, which gives 43 characters, as a
  // PKCE challenge has.
  return base64url(std::string(reinterpret_cast<char *>(digest), sizeof digest));
}

FakeIdentityProvider::FakeIdentityProvider(std::string tenant_path)
    : tenant_path_(std::move(tenant_path)) {
  const std::string base = "/" + tenant_path_ + "/oauth2/v2.0";

  server_.http().Get(base + "/authorize",
                     [this](const httplib::Request &req, httplib::Response &res) {
                       const auto redirect = req.get_param_value("redirect_uri");
                       const auto state = req.get_param_value("state");
                       std::string query;
                       {
                         std::lock_guard lock(mutex_);
                         if (!behaviour_.authorize_error.empty()) {
                           query = "error=" + url_encode(behaviour_.authorize_error) +
                                   "&error_description=The+user+cancelled";
                         } else {
                           // Codes and tokens take their numbers from one counter, so the first
                           // code may be code-1 and the tokens it buys access-2 and refresh-2.
                           const auto code = "code-" + std::to_string(++counter_);
                           codes_[code] = Grant{req.get_param_value("code_challenge"),
                                                req.get_param_value("client_id"), redirect};
                           query = "code=" + code;
                         }
                       }
                       // Asks whether the parameter was sent, so an empty state is returned too
                       // and a missing one is not invented.
                       if (req.has_param("state"))
                         query += "&state=" + url_encode(state);
                       res.status = 302;
                       res.set_header("Location", redirect + "?" + query);
                     });

  server_.http().Post(base + "/token", [this](const httplib::Request &req, httplib::Response &res) {
    std::unique_lock lock(mutex_);
    // Recorded before anything can stall, fail or be refused, so `token_requests` also shows the
    // requests that got no tokens.
    requests_.push_back({req.get_header_value("Content-Type"), req.body, parse_form(req.body)});
    // A copy, because a reference into the vector would dangle once a later request made it grow.
    const auto form = requests_.back().form;
    if (behaviour_.stall.count() > 0)
      server_.pause(lock, behaviour_.stall);

    // Answers an OAuth error as JSON with status 400. Its void result lets the checks below leave
    // the handler with `return refuse(...)`.
    const auto refuse = [&](const char *error) {
      res.status = 400;
      res.set_content(std::string(R"({"error":")") + error + "\"}", "application/json");
    };
    // The configured replies are tried in a fixed order: huge body, cut body, error status. Each
    // leaves the handler before the grant is examined, so a code sent with such a request remains
    // usable.
    if (behaviour_.huge_body) {
      serve_huge_body(res, *behaviour_.huge_body, huge_sent_);
      return;
    }
    if (behaviour_.cut_body) {
      const bool error = behaviour_.error_status != 0;
      res.status = error ? behaviour_.error_status : 200;
      const std::string head = (error ? behaviour_.error_body : token_reply_locked()).substr(0, 8);
      // Promises 1000 bytes more than the head of at most 8, then returns false once the head is
      // written. The client is left with a body shorter than its Content-Length.
      res.set_content_provider(head.size() + 1000,
                               error ? behaviour_.error_content_type
                                     : std::string("application/json; charset=utf-8"),
                               [head](std::size_t, std::size_t, httplib::DataSink &sink) {
                                 sink.write(head.data(), head.size());
                                 return false;
                               });
      return;
    }
    if (behaviour_.error_status != 0) {
      res.status = behaviour_.error_status;
      res.set_content(behaviour_.error_body, behaviour_.error_content_type);
      return;
    }
    const auto field = [&](const char *name) {
      const auto it = form.find(name);
      return it == form.end() ? std::string() : it->second;
    };
    const auto grant = field("grant_type");
    if (grant == "authorization_code") {
      const auto it = codes_.find(field("code"));
      if (it == codes_.end())
        return refuse("invalid_grant");
      // Copied because the entry is erased next. Erasing comes before the checks, so an attempt
      // with a wrong client, redirect or verifier uses up the code as well.
      const Grant g = it->second;
      codes_.erase(it);
      if (g.client_id != field("client_id") || g.redirect_uri != field("redirect_uri"))
        return refuse("invalid_client");
      if (s256(field("code_verifier")) != g.challenge)
        return refuse("invalid_grant");
    } else if (grant == "refresh_token") {
      // A refresh token is looked up but not removed, so it can be used again after new ones have
      // been issued.
      if (std::find(refresh_tokens_.begin(), refresh_tokens_.end(), field("refresh_token")) ==
          refresh_tokens_.end())
        return refuse("invalid_grant");
    } else {
      return refuse("unsupported_grant_type");
    }
    res.set_content(token_reply_locked(), "application/json; charset=utf-8");
  });

  // Started last, when both handlers are registered.
  server_.start();
}

// Stops the server while the members its handlers use still exist. The codes, tokens and requests
// are declared after `server_` and would be destroyed before it.
FakeIdentityProvider::~FakeIdentityProvider() { server_.stop(); }

std::string FakeIdentityProvider::authority() const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + "/" + tenant_path_;
}

void FakeIdentityProvider::set_behaviour(Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
  *huge_sent_ = 0;
}

void FakeIdentityProvider::set_account(Account account) {
  std::lock_guard lock(mutex_);
  account_ = std::move(account);
}

// Uses the same counter and map as the authorize endpoint, so the token endpoint treats both kinds
// of code alike.
std::string FakeIdentityProvider::issue_code(const std::string &challenge,
                                             const std::string &client_id,
                                             const std::string &redirect_uri) {
  std::lock_guard lock(mutex_);
  const auto code = "code-" + std::to_string(++counter_);
  codes_[code] = Grant{challenge, client_id, redirect_uri};
  return code;
}

void FakeIdentityProvider::accept_refresh_token(const std::string &refresh_token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.push_back(refresh_token);
}

std::vector<FakeIdentityProvider::TokenRequest> FakeIdentityProvider::token_requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, which stays valid while further requests come in.
  return requests_;
}

std::string FakeIdentityProvider::id_token() const {
  std::lock_guard lock(mutex_);
  // Takes the lock for callers outside; the token handler already holds it and calls the _locked
  // form, since locking a std::mutex twice in one thread is not allowed.
  return id_token_locked();
}

std::string FakeIdentityProvider::id_token_locked() const {
  nlohmann::ordered_json claims = nlohmann::ordered_json::object();
  claims["aud"] = "fake-audience";
  claims["iss"] = "http://127.0.0.1/fake";
  if (behaviour_.claims_have_tid)
    claims["tid"] = account_.tid;
  claims["oid"] = account_.oid;
  if (account_.email)
    claims["email"] = *account_.email;
  if (account_.name)
    claims["name"] = *account_.name;
  // The text ends with a dot because the third part of the token, the signature, is empty.
  return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(claims.dump()) + ".";
}

std::string FakeIdentityProvider::token_reply_locked() {
  const auto n = std::to_string(++counter_);
  const auto refresh = "refresh-" + n;
  // Remembered even when the reply leaves it out, so a test that works out its name could still
  // redeem it.
  refresh_tokens_.push_back(refresh);
  std::string out =
      R"({"token_type":"Bearer","scope":"granted","access_token":"access-)" + n + "\"";
  if (behaviour_.include_refresh_token)
    out += R"(,"refresh_token":")" + refresh + "\"";
  if (behaviour_.include_id_token)
    out += R"(,"id_token":")" + id_token_locked() + "\"";
  // Inserted as raw JSON text and not as a number, so a test can also send a quoted string or
  // another form of value.
  out += R"(,"expires_in":)" + behaviour_.expires_in_json + R"(,"ext_expires_in":3600})";
  return out;
}

} // namespace fakes

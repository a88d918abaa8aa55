#include "auth/token_client.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "auth/authorization.h"
#include "auth/url_encoding.h"
#include "config.h"
#include "util/charset.h"
#include "util/reply_body.h"
#include "util/reply_head.h"

namespace auth::token_client {
namespace {

struct Reply {
  long status = 0;
  // The value of the final reply's first Content-Type header, or empty.
  std::string content_type;
  std::string body;
  // Set when the reply's headers came but its body could not be read whole.
  std::optional<util::Error> body_error;
};

// What the callbacks of one request fill.
struct Transfer {
  explicit Transfer(std::size_t limit) : body(limit) {}
  Reply reply;
  util::http::ReplyHead head;
  util::http::BoundedBody body;
};

struct EasyDeleter {
  void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

std::size_t collect(char *data, std::size_t size, std::size_t count, void *user) {
  // A short count stops the transfer.
  return static_cast<Transfer *>(user)->body.append(std::string_view(data, size * count))
             ? size * count
             : 0;
}

std::size_t on_header(char *data, std::size_t size, std::size_t count, void *user) {
  static_cast<Transfer *>(user)->head.read_line(std::string_view(data, size * count));
  return size * count;
}

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// POSTs a form body; an error means that no reply arrived, or one past the
// size limit (of kind reply_too_large). A reply whose body broke off carries
// the transfer's error in `body_error`.
util::Result<Reply> post_form(const std::string &url, const std::string &body,
                              const Limits &limits) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  // Codes, verifiers and refresh tokens never go to another machine in the
  // clear; the test fakes listen on this machine.
  if (config::address_fault(url))
    return util::fail("the token endpoint is not an https address");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy)
    return util::fail("could not create an HTTP client");
  // The list outlives the transfer; the empty Expect drops curl's own
  // "100-continue" wait on larger bodies (long refresh tokens).
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  Transfer transfer(limits.reply_bytes);
  char error_text[CURL_ERROR_SIZE] = {};
  CURL *h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Plain http is allowed only to this machine, which is never reached
  // through a proxy.
  if (!is_https(url))
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // Refuses a reply whose Content-Length is past the limit before its body
  // comes; a body without one is stopped by the write callback.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.reply_bytes));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_FILESIZE_EXCEEDED || transfer.body.over())
    return std::unexpected(util::http::too_large("The token reply from the identity provider",
                                                 limits.reply_bytes,
                                                 rc == CURLE_FILESIZE_EXCEEDED));
  if (rc != CURLE_OK) {
    util::Error error(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc));
    if (!transfer.head.done)
      return std::unexpected(std::move(error));
    transfer.reply.body_error = std::move(error);
  }
  transfer.reply.status = transfer.head.status;
  transfer.reply.content_type = std::move(transfer.head.content_type).value_or("");
  transfer.reply.body = std::move(transfer.body.bytes());
  return std::move(transfer.reply);
}

util::Result<TokenResponse> token_request(const AuthConfig &config, const std::string &body,
                                          const Limits &limits, std::string_view send_failure,
                                          std::string_view status_failure) {
  auto reply = post_form(token_endpoint(config), body, limits);
  if (!reply && reply.error().kind() == util::ErrorKind::reply_too_large)
    return std::unexpected(std::move(reply).error());
  if (!reply)
    return std::unexpected(std::move(reply).error().context(std::string(send_failure)));
  if (reply->status < 200 || reply->status > 299) {
    // A body that cannot be read whole counts as no text.
    const std::string text = reply->body_error
                                 ? std::string()
                                 : util::charset::decode_body(reply->body, reply->content_type);
    return util::fail(std::string(status_failure) + text);
  }
  if (reply->body_error)
    return std::unexpected(util::Error("Failed to parse token response", *reply->body_error));
  return util::with_context(read_token_response(reply->body), "Failed to parse token response");
}

} // namespace

util::Result<TokenResponse> exchange_code(const AuthConfig &config, std::string_view code,
                                          std::string_view verifier, const Limits &limits) {
  const auto scope = joined_scopes(config);
  const auto body = url::form_body({{"client_id", config.client_id},
                                    {"grant_type", "authorization_code"},
                                    {"code", code},
                                    {"redirect_uri", config.redirect_uri},
                                    {"code_verifier", verifier},
                                    {"scope", scope}});
  return token_request(config, body, limits, "Failed to send token request",
                       "Token request failed: ");
}

util::Result<TokenResponse> refresh(const AuthConfig &config, std::string_view refresh_token,
                                    const Limits &limits) {
  const auto scope = joined_scopes(config);
  const auto body = url::form_body({{"client_id", config.client_id},
                                    {"grant_type", "refresh_token"},
                                    {"refresh_token", refresh_token},
                                    {"scope", scope}});
  return token_request(config, body, limits, "Failed to send refresh token request",
                       "Token refresh failed: ");
}

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t expiry(std::int64_t now, std::int64_t expires_in) {
  std::int64_t out = 0;
  if (!__builtin_add_overflow(now, expires_in, &out))
    return out;
  return expires_in > 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
}

util::Result<SignIn> sign_in_from(const TokenResponse &reply, std::int64_t now) {
  if (!reply.id_token)
    return util::fail("ID token not returned in initial auth");
  auto claims = TRY(parse_id_token(*reply.id_token));
  return SignIn{
      .identity = UserIdentity{std::move(claims.tid), std::move(claims.oid),
                               std::move(claims.email), std::move(claims.name)},
      .tokens = AuthTokens{reply.access_token, reply.refresh_token, *reply.id_token,
                           expiry(now, reply.expires_in)},
  };
}

AuthTokens refreshed_tokens(const TokenResponse &reply, std::string_view previous_id_token,
                            std::int64_t now) {
  return AuthTokens{reply.access_token, reply.refresh_token,
                    reply.id_token ? *reply.id_token : std::string(previous_id_token),
                    expiry(now, reply.expires_in)};
}

} // namespace auth::token_client

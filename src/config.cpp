/*
 * Looks up settings in the environment, with fallbacks, and decides whether an address may be used
 * for sign-in. configured turns one variable into a value or an error text, and auth_settings
 * chains five such lookups into one struct. auth_config then passes the authority on through
 * sign_in_refusal and address_refusal to address_fault, which lets libcurl parse the address
 * before judging its parts. No result is kept between calls, so a changed environment shows at the
 * next call.
 */
#include "config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>

#include "util/ascii.h"
#include "util/utf8.h"

namespace config {
namespace {

// Four decimal parts from 0 to 255 without leading zeros, the first 127: the
// form in which libcurl writes every IPv4 host it has read.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const auto dot = host.find('.');
    // Without a further dot, find gives npos and substr takes the whole rest, so the last part
    // goes through the same checks.
    const auto part = host.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first character that is no digit, so "1x" is caught by end, and a
    // number too large for unsigned by ec.
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || value > 255 ||
        (part.size() > 1 && part[0] == '0'))
      return false;
    if (parts == 0 && value != 127)
      return false;
    ++parts;
    if (dot == std::string_view::npos)
      break;
    host.remove_prefix(dot + 1);
  }
  // "127.1" passes every check on its parts but ends with a count of 2, so it is refused here.
  return parts == 4;
}

struct UrlDeleter {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char *text) const { curl_free(text); }
};

// One part of a parsed address; nothing when the address has none.
std::optional<std::string> url_part(CURLU *url, CURLUPart which) {
  char *raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK)
    return std::nullopt;
  // Owns libcurl's buffer before the copy is made, so it is released even if building the string
  // throws.
  const std::unique_ptr<char, TextDeleter> text(raw);
  return std::string(raw != nullptr ? raw : "");
}

} // namespace

bool usable(std::string_view value) {
  if (util::utf8::trim(value).empty())
    return false;
  return !(value.size() >= 5 && value.substr(0, 5) == "your-");
}

std::expected<std::string, std::string> configured(std::string_view name,
                                                   std::optional<std::string_view> fallback) {
  // getenv needs a terminating NUL, which a string_view does not promise, hence the copy.
  const char *raw = std::getenv(std::string(name).c_str());
  if (raw != nullptr) {
    const std::string_view value(raw);
    if (util::utf8::is_valid(value) && usable(value))
      return std::string(value);
  }
  // Also reached when the variable is set but rejected: "your-client-id" in the environment
  // silently gives way to the fallback.
  if (fallback && usable(*fallback))
    return std::string(*fallback);
  return std::unexpected(std::string(name) + " is not configured");
}

std::expected<auth::AuthConfig, std::string> auth_settings() {
  auto scope = configured(notes_api_scope_var, defaults::notes_api_scope);
  if (!scope)
    return std::unexpected(scope.error());
  auto client_id = configured(client_id_var, defaults::client_id);
  if (!client_id)
    return std::unexpected(client_id.error());
  auto tenant_id = configured(tenant_id_var, defaults::tenant_id);
  if (!tenant_id)
    return std::unexpected(tenant_id.error());
  auto authority = configured(authority_var, defaults::authority);
  if (!authority)
    return std::unexpected(authority.error());
  auto redirect_uri = configured(redirect_uri_var, defaults::redirect_uri);
  if (!redirect_uri)
    return std::unexpected(redirect_uri.error());

  return auth::AuthConfig{
      .client_id = std::move(*client_id),
      .tenant_id = std::move(*tenant_id),
      .authority = std::move(*authority),
      .redirect_uri = std::move(*redirect_uri),
      .scopes = {"openid", "profile", "email", "offline_access", std::move(*scope)},
  };
}

std::optional<std::string> sign_in_refusal(const auth::AuthConfig &settings) {
  return address_refusal(authority_var, settings.authority);
}

std::expected<auth::AuthConfig, std::string> auth_config() {
  auto settings = auth_settings();
  // A failure of auth_settings skips the address check and is returned below as it is.
  if (settings)
    if (auto refusal = sign_in_refusal(*settings))
      return std::unexpected(std::move(*refusal));
  return settings;
}

std::optional<AddressFault> address_fault(std::string_view url) {
  if (url.find('\\') != std::string_view::npos)
    return AddressFault::user_info_or_backslash;
  // Read with the flags that libcurl's own transfers use, less the guessing
  // of a missing scheme: an address without one is refused. The host is
  // then the one that a transfer to this address connects to: escapes
  // decoded, IPv4 forms written as dotted decimal, IPv6 compressed.
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // The flag lets schemes unknown to libcurl parse as well; the scheme test further down refuses
  // them.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return AddressFault::not_secure;
  // Comes before the scheme test, since https would otherwise return early and accept a user name.
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD))
    return AddressFault::user_info_or_backslash;

  const auto scheme = util::ascii::lower(url_part(parsed.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme == "https")
    return std::nullopt;
  // libcurl reports an IPv6 zone apart from the host, so an address with a zone could otherwise
  // pass as plain "[::1]".
  if (scheme != "http" || url_part(parsed.get(), CURLUPART_ZONEID))
    return AddressFault::not_secure;
  const auto host = util::ascii::lower(url_part(parsed.get(), CURLUPART_HOST).value_or(""));
  if (host == "localhost" || host == "[::1]" || is_loopback_ipv4(host))
    return std::nullopt;
  return AddressFault::not_secure;
}

std::optional<std::string> address_refusal(std::string_view name, std::string_view url) {
  const auto fault = address_fault(url);
  if (!fault)
    return std::nullopt;
  if (*fault == AddressFault::user_info_or_backslash)
    return std::string(name) + " must not hold a user name, a password or a backslash";
  // Serves every fault other than the one tested above, so a new AddressFault value would get this
  // text too.
  return std::string(name) + " must be an https address (plain http only on this machine)";
}

} // namespace config

#include "config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "util/ascii.h"
#include "util/utf8.h"

namespace config {
namespace {

// Four decimal parts from 0 to 255, the first 127.
bool is_loopback_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const auto dot = host.find('.');
    const auto part = host.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || value > 255)
      return false;
    if (parts == 0 && value != 127)
      return false;
    ++parts;
    if (dot == std::string_view::npos)
      break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

} // namespace

bool usable(std::string_view value) {
  if (util::utf8::trim(value).empty())
    return false;
  return !(value.size() >= 5 && value.substr(0, 5) == "your-");
}

std::expected<std::string, std::string> configured(std::string_view name,
                                                   std::optional<std::string_view> fallback) {
  const char *raw = std::getenv(std::string(name).c_str());
  if (raw != nullptr) {
    const std::string_view value(raw);
    if (util::utf8::is_valid(value) && usable(value))
      return std::string(value);
  }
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
  if (!is_secure_or_loopback(settings.authority))
    return std::string(authority_var) +
           " must be an https address (plain http only on this machine)";
  return std::nullopt;
}

std::expected<auth::AuthConfig, std::string> auth_config() {
  auto settings = auth_settings();
  if (settings)
    if (auto refusal = sign_in_refusal(*settings))
      return std::unexpected(std::move(*refusal));
  return settings;
}

bool is_secure_or_loopback(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos)
    return false;
  const auto scheme = util::ascii::lower(url.substr(0, scheme_end));
  if (scheme == "https")
    return true;
  if (scheme != "http")
    return false;

  auto authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return false;
    host = authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  const auto name = util::ascii::lower(host);
  return name == "localhost" || name == "[::1]" || is_loopback_ipv4(name);
}

} // namespace config

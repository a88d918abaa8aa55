#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_config.h"

namespace config {

inline constexpr std::string_view notes_api_scope_var = "VITE_NOTES_API_SCOPE";
inline constexpr std::string_view client_id_var = "VITE_ENTRA_CLIENT_ID";
inline constexpr std::string_view tenant_id_var = "VITE_ENTRA_TENANT_ID";
inline constexpr std::string_view authority_var = "VITE_ENTRA_AUTHORITY";
inline constexpr std::string_view redirect_uri_var = "VITE_OAUTH_REDIRECT_URI";
inline constexpr std::string_view notes_api_base_url_var = "VITE_NOTES_API_BASE_URL";

// Built-in defaults, used when the environment gives no usable value.
namespace defaults {
inline constexpr std::string_view notes_api_scope =
    "api://6f1c2d4e-8a3b-4c5d-9e7f-0a1b2c3d4e5f/Notes.ReadWrite";
inline constexpr std::string_view client_id = "3b8e5a1c-2f4d-4e6a-b7c9-d0e1f2a3b4c5";
inline constexpr std::string_view tenant_id = "common";
inline constexpr std::string_view authority = "https://login.microsoftonline.com/common";
inline constexpr std::string_view redirect_uri = "http://localhost:8765/auth/callback";
inline constexpr std::string_view notes_api_base_url = "https://notes.norvane.app/api";
} // namespace defaults

// A value counts as set when something other than Unicode white space is left
// after trimming, and it does not begin with the template placeholder
// "your-" (tested on the value as read, untrimmed).
[[nodiscard]] bool usable(std::string_view value);

// The environment variable `name` when it is set, valid UTF-8 and usable;
// else `fallback` when usable; else "{name} is not configured". The value is
// returned untrimmed. The environment is read on every call.
[[nodiscard]] std::expected<std::string, std::string>
configured(std::string_view name, std::optional<std::string_view> fallback);

// The five sign-in settings, read in a fixed order; the first failure is
// returned unchanged.
[[nodiscard]] std::expected<auth::AuthConfig, std::string> auth_settings();

// Why sign-in cannot work with `settings`, if it cannot: an authority that
// address_refusal refuses. Such settings still let the application start
// (local notes need no account); the sign-in and every token request refuse
// with this text.
[[nodiscard]] std::optional<std::string> sign_in_refusal(const auth::AuthConfig &settings);

// The sign-in settings as a sign-in uses them: auth_settings, then the
// refusal of sign_in_refusal as the error.
[[nodiscard]] std::expected<auth::AuthConfig, std::string> auth_config();

// Why an address must not carry codes or tokens.
enum class AddressFault {
  // Not https, and not plain http to this machine (or not an address at all).
  not_secure,
  // A user name, a password or a backslash: URL readers disagree on the host
  // of such an address (libcurl ends the host at neither, a browser at the
  // backslash), so none is trusted whatever the scheme.
  user_info_or_backslash,
};

// The address as libcurl itself reads it when it connects: https to any
// host, or plain http to this machine, which is exactly the host localhost
// (any case), an IPv4 address in 127.0.0.0/8, or [::1]; nothing else, and
// no user information or backslash anywhere.
[[nodiscard]] std::optional<AddressFault> address_fault(std::string_view url);

// The refusal of `url`, read from the setting `name`, for the user:
// "{name} must be an https address (plain http only on this machine)" or
// "{name} must not hold a user name, a password or a backslash".
[[nodiscard]] std::optional<std::string> address_refusal(std::string_view name,
                                                         std::string_view url);

} // namespace config

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace auth::url {

// RFC 3986 percent-encoding: unreserved bytes (letters, digits, - . _ ~)
// stay, every other byte becomes %XX with upper-case hex; a space is "%20".
[[nodiscard]] std::string percent_encode(std::string_view value);

// The application/x-www-form-urlencoded serializer: letters, digits, * - . _
// stay, a space becomes "+", every other byte %XX.
[[nodiscard]] std::string form_encode(std::string_view value);

// "name=value&..." with each part form-encoded, in the order given.
[[nodiscard]] std::string
form_body(const std::vector<std::pair<std::string_view, std::string_view>> &fields);

// The application/x-www-form-urlencoded parser: pairs split at "&" (empty
// ones skipped), name and value at the first "=", "+" read as a space, percent
// escapes decoded to bytes (a malformed escape stays as written).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The value of the first pair whose decoded name is exactly `name`.
[[nodiscard]] std::optional<std::string>
first_value(const std::vector<std::pair<std::string, std::string>> &pairs, std::string_view name);

} // namespace auth::url

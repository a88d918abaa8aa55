#pragma once

#include <optional>
#include <string>

#include "shell/assets.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell {

// The path of an "app://host/path?query" address, always starting with "/".
[[nodiscard]] std::string scheme_request_path(const char *uri);

// Finishes a request of the application's scheme with an embedded asset, or
// with a not-found error when there is none.
void finish_scheme_request(WebKitURISchemeRequest *request, const std::string &path,
                           std::optional<PageAnswer> answer);

} // namespace shell

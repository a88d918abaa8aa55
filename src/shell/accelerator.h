#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace shell {

// Turns a page's accelerator ("CommandOrControl+Shift+N") into the key
// string that the X11 key grabber reads ("<Control><Shift>N"). Modifier and
// key names are case-insensitive; there is exactly one key, and it comes last.
[[nodiscard]] util::Result<std::string> translate_accelerator(std::string_view accelerator);

// The key of an accelerator that translate_accelerator takes, as it is
// written there ("F13" in "Ctrl+Shift+F13"): messages name it as the user did.
[[nodiscard]] std::string_view accelerator_key(std::string_view accelerator);

} // namespace shell

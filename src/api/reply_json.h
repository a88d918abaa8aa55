#pragma once

#include "util/json_reader.h"

namespace api {

namespace json = util::json;

// How the notes service's replies and the stored payloads are read: every
// refusal names its line and column, a met string is quoted as in the debug
// rendering, and nesting deeper than 128 fails the text, so that a hostile
// reply cannot exhaust the stack of the record readers.
extern const json::Wording reply_wording;

} // namespace api

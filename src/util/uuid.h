#pragma once

#include <string>

namespace util {

// A random version-4 UUID in hyphenated lower case, from the system's
// cryptographic generator.
[[nodiscard]] std::string new_uuid_v4();

} // namespace util

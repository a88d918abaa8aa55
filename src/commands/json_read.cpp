/*
 * Each reader checks the JSON type before it extracts the value, so a mismatch comes back as a
 * refusal text and not as a silent conversion or an exception.
 */
#include "commands/json_read.h"

#include <limits>

namespace commands::json {

Decoded<std::string> read_string(const Value &value) {
  if (!value.is_string())
    return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Decoded<bool> read_bool(const Value &value) {
  if (!value.is_boolean())
    return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Decoded<std::int32_t> read_i32(const Value &value) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  // This test must come first, as is_number_integer also holds for unsigned values: 3000000000 is
  // refused here as above 2147483647, and a number beyond the int64 range is not wrapped to a
  // negative one.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max))
      return std::unexpected("invalid value: " + std::to_string(n) + ", expected i32");
    return static_cast<std::int32_t>(n);
  }
  // From parsed text only negative integers get this far: -2147483648 passes and -2147483649 is
  // refused.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < min || n > max)
      return std::unexpected("invalid value: " + std::to_string(n) + ", expected i32");
    return static_cast<std::int32_t>(n);
  }
  // Fractions and exponent forms (3.0, 1e2) are floats to the parser.
  return std::unexpected(invalid_type(value, "i32"));
}

} // namespace commands::json

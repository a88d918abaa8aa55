#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/json_members.h"
#include "util/json_reader.h"

// The reading of the small records that come from the identity provider and
// the credential store, through the strict reader: the whole text must be one
// JSON object with only JSON white space around it, a member's key given
// twice is refused, and types are never coerced (an integer must be written
// as one). A fault of the text is reported before any member's, and the
// members' faults in member order.
namespace auth::strict_json {

namespace json = util::json;

// Refusals without a position, met values described as the command
// arguments describe theirs ("invalid type: string \"x\", expected i64"), and
// no bound on nesting in the members that are skipped.
extern const json::Wording wording;

template <typename R, std::size_t N>
[[nodiscard]] util::Result<R> read_record(std::string_view text, std::string_view record,
                                          const std::array<json::Member<R>, N> &members) {
  // The whole text counts, NUL bytes included: a NUL is not white space, so
  // anything after the object (a NUL or what follows one) refuses the text.
  auto read = json::read_whole_object(text, wording, record, members);
  if (!read)
    return util::fail(std::move(read).error());
  return std::move(*read);
}

} // namespace auth::strict_json

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace db {

// An update's payload is a JSON object of the fields it changes and the
// version it is based on. Folding a newer update into a queued one gives the
// payload that stands for both: the queued members, each replaced by the
// newer member of the same key, then the newer members the queued one lacks,
// and the queued version, which is still the version the change is based on.
// Each value keeps its text as written. Nothing when either text is not a
// JSON object.
[[nodiscard]] std::optional<std::string> fold_update_payload(std::string_view queued,
                                                             std::string_view newer);

} // namespace db

#include "db/payload_fold.h"

#include <nlohmann/json.hpp>

namespace db {

std::optional<std::string> fold_update_payload(std::string_view queued, std::string_view newer) {
  using Json = nlohmann::ordered_json;
  const Json later = Json::parse(newer, nullptr, false);
  Json folded = Json::parse(queued, nullptr, false);
  if (!later.is_object() || !folded.is_object())
    return std::nullopt;
  for (const auto &[key, value] : later.items()) {
    if (key != "version")
      folded[key] = value;
  }
  try {
    return folded.dump();
  } catch (const Json::exception &) {
    return std::nullopt;
  }
}

} // namespace db

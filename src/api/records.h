#pragma once

#include <cstdint>
#include <string>

namespace api {

// One checklist item as the notes service sends and receives it.
struct ApiChecklistItem {
  std::string id{};
  std::string text{};
  bool completed = false;
  std::int32_t position = 0;

  bool operator==(const ApiChecklistItem &) const = default;
};

// Appends the item's compact JSON object: id, text, completed, position.
void write_json(const ApiChecklistItem &item, std::string &out);

} // namespace api

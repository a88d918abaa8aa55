#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/reply_json.h"
#include "util/error.h"

namespace api {

// One checklist item as the notes service sends and receives it.
struct ApiChecklistItem {
  std::string id{};
  std::string text{};
  bool completed = false;
  std::int32_t position = 0;

  bool operator==(const ApiChecklistItem &) const = default;
};

// An item of any other kind (a stored one, one from the page) as the service
// is sent it.
template <typename Item> [[nodiscard]] ApiChecklistItem to_api_item(const Item &item) {
  return {.id = item.id, .text = item.text, .completed = item.completed, .position = item.position};
}

template <typename Item>
[[nodiscard]] std::vector<ApiChecklistItem> to_api_items(const std::vector<Item> &items) {
  std::vector<ApiChecklistItem> out;
  out.reserve(items.size());
  for (const auto &item : items)
    out.push_back(to_api_item(item));
  return out;
}

// A label attached to a note; read and then used by nothing.
struct ApiLabel {
  std::string id{};
  std::string name{};
  std::string color{};

  bool operator==(const ApiLabel &) const = default;
};

// A note as the notes service sends it. Times are the service's own texts,
// stored verbatim and never parsed.
struct ApiNote {
  std::string id{};
  std::string note_type{};
  std::string title{};
  std::string content{};
  std::string color{};
  bool pinned = false;
  bool archived = false;
  std::optional<std::string> deleted_at{};
  std::int32_t version = 0;
  std::string created_at{};
  std::string updated_at{};
  std::vector<ApiChecklistItem> checklist_items{};
  std::vector<ApiLabel> labels{};
  // Voice data, read only by the voice-note details.
  std::optional<std::string> recording_id{};
  std::optional<std::int32_t> duration_seconds{};
  std::optional<std::int64_t> size_bytes{};
  std::optional<std::string> mime_type{};
  std::optional<std::string> transcript{};
  std::optional<std::string> transcription_status{};
  std::optional<std::string> transcription_locale{};

  bool operator==(const ApiNote &) const = default;
};

// The body of a 409 reply: the service's message and its current note.
struct ConflictError {
  std::string error{};
  ApiNote server{};

  bool operator==(const ConflictError &) const = default;
};

// Appends the item's compact JSON object: id, text, completed, position.
void write_json(const ApiChecklistItem &item, std::string &out);

// Readers of one value at the reader's position, by the strict record rules;
// also used for the items inside stored payloads.
[[nodiscard]] json::Read<ApiChecklistItem> read_checklist_item(json::Reader &in);
[[nodiscard]] json::Read<ApiLabel> read_label(json::Reader &in);
[[nodiscard]] json::Read<ApiNote> read_note(json::Reader &in);
[[nodiscard]] json::Read<ConflictError> read_conflict_error(json::Reader &in);

// Readers of a whole reply body: exactly one value, then only white space.
// The error's message is the reader's own, with the line and column.
[[nodiscard]] util::Result<ApiNote> parse_note(std::string_view body);
[[nodiscard]] util::Result<std::vector<ApiNote>> parse_note_list(std::string_view body);
[[nodiscard]] util::Result<ConflictError> parse_conflict_error(std::string_view body);

// The one-line debug rendering, e.g. `ApiLabel { id: "l1", name: "Work",
// color: "red" }`.
[[nodiscard]] std::string debug_string(const ApiChecklistItem &item);
[[nodiscard]] std::string debug_string(const ApiLabel &label);
[[nodiscard]] std::string debug_string(const ApiNote &note);
[[nodiscard]] std::string debug_string(const ConflictError &conflict);

// Rendering hooks for nested records and lists of them.
void append_value(std::string &out, const ApiChecklistItem &item);
void append_value(std::string &out, const ApiLabel &label);
void append_value(std::string &out, const ApiNote &note);
void append_value(std::string &out, const ConflictError &conflict);

} // namespace api

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records.h"
#include "commands/dispatcher.h"
#include "commands/json_read.h"
#include "db/models.h"
#include "db/repository/notes_repository.h"

namespace commands::notes {

// A checklist item in both directions between the page and the host.
struct ChecklistItemResponse {
  std::string id{};
  std::string text{};
  bool completed = false;
  std::int32_t position = 0;

  bool operator==(const ChecklistItemResponse &) const = default;
};

// A note as the page sees it.
struct NoteResponse {
  std::string id{};
  std::string note_type{};
  std::string title{};
  std::string content{};
  std::string color{};
  bool pinned = false;
  bool archived = false;
  std::optional<std::string> deleted_at{};
  std::int32_t version = 0;
  std::string sync_state{};
  std::string created_at{};
  std::string updated_at{};
  std::vector<ChecklistItemResponse> checklist_items{};

  bool operator==(const NoteResponse &) const = default;
};

// The `request` of create_note. Field order is the order of the array form.
struct CreateNoteCommand {
  std::optional<std::string> id{};
  std::string note_type{};
  std::string title{};
  std::string content{};
  std::string color{};
  std::optional<std::vector<ChecklistItemResponse>> checklist_items{};

  bool operator==(const CreateNoteCommand &) const = default;
};

// The `request` of update_note: absent fields keep the stored value.
struct UpdateNoteCommand {
  std::string id{};
  std::optional<std::string> title{};
  std::optional<std::string> content{};
  std::optional<std::string> color{};
  std::optional<bool> pinned{};
  std::optional<bool> archived{};
  // Null reads as not given, so a request can set a deletion time but never
  // clear one.
  std::optional<std::string> deleted_at{};
  std::int32_t version = 0;
  std::optional<std::vector<ChecklistItemResponse>> checklist_items{};

  bool operator==(const UpdateNoteCommand &) const = default;
};

[[nodiscard]] json::Decoded<ChecklistItemResponse> read_checklist_item(const json::Value &value);
[[nodiscard]] json::Decoded<CreateNoteCommand> read_create_note_command(const json::Value &value);
[[nodiscard]] json::Decoded<UpdateNoteCommand> read_update_note_command(const json::Value &value);

// Compact JSON, keys in member order, every key always written.
void write_json(const ChecklistItemResponse &item, std::string &out);
void write_json(const NoteResponse &note, std::string &out);
void write_json(const std::vector<NoteResponse> &notes, std::string &out);
void write_json(const std::optional<NoteResponse> &note, std::string &out);
// A note of the store's listing as write_json writes its NoteResponse, up to
// the opening of its item list: its items follow, written as their
// ChecklistItemResponse would be, then "]}".
void write_json_head(const db::repository::NoteRow &note, std::string &out);
void write_json(const db::repository::ChecklistItemRow &item, std::string &out);

// Conversions; the stored records' strings are moved, not copied.
[[nodiscard]] NoteResponse to_response(db::models::NoteWithItems &&stored);
[[nodiscard]] std::vector<NoteResponse>
to_responses(std::vector<db::models::NoteWithItems> &&stored);
[[nodiscard]] std::vector<db::models::ChecklistItem>
to_stored_items(const std::vector<ChecklistItemResponse> &items, const std::string &note_id);

} // namespace commands::notes

namespace commands {

template <> struct ArgDecoder<notes::CreateNoteCommand> {
  static json::Decoded<notes::CreateNoteCommand> decode(const json::Value &value) {
    return notes::read_create_note_command(value);
  }
};

template <> struct ArgDecoder<notes::UpdateNoteCommand> {
  static json::Decoded<notes::UpdateNoteCommand> decode(const json::Value &value) {
    return notes::read_update_note_command(value);
  }
};

} // namespace commands

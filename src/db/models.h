#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace db::models {

// One row of `notes`; the owner lives only in the table.
struct Note {
  std::string id;
  std::string note_type; // column `type`: "text", "checklist", "voice", "conversation"
  std::string title;
  std::string content;
  std::string color;
  bool pinned = false;
  bool archived = false;
  std::optional<std::string> deleted_at;
  std::int32_t version = 0;
  std::string sync_state; // "synced", "pending", "conflict", "error"
  std::string created_at;
  std::string updated_at;

  bool operator==(const Note &) const = default;
};

struct ChecklistItem {
  std::string id;
  std::string note_id;
  std::string text;
  bool completed = false;
  std::int32_t position = 0;

  bool operator==(const ChecklistItem &) const = default;
};

struct NoteWithItems {
  Note note;
  std::vector<ChecklistItem> checklist_items; // ascending position

  bool operator==(const NoteWithItems &) const = default;
};

// A queued local change waiting to be sent to the notes service.
struct PendingMutation {
  std::string id;
  std::string note_id;
  std::string operation; // "create", "update", "delete"
  std::string payload;   // JSON text made by the caller
  std::int32_t version = 0;
  std::int32_t retry_count = 0;
  std::optional<std::string> last_error;
  std::string created_at;
  std::string next_attempt_at;

  bool operator==(const PendingMutation &) const = default;
};

// Saved geometry of a note window, in logical units.
struct WindowPlacement {
  std::string note_id;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool always_on_top = false;
  std::optional<std::int32_t> display_index;

  bool operator==(const WindowPlacement &) const = default;
};

} // namespace db::models

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/models.h"

namespace db::repository {

// A note as its row holds it; the texts point into the row, and are valid
// only during the call that hands the note over.
struct NoteRow {
  std::string_view id;
  std::string_view note_type;
  std::string_view title;
  std::string_view content;
  std::string_view color;
  bool pinned = false;
  bool archived = false;
  std::optional<std::string_view> deleted_at;
  std::int32_t version = 0;
  std::string_view sync_state;
  std::string_view created_at;
  std::string_view updated_at;
  // How many checklist items follow the note.
  std::size_t item_count = 0;
};

struct ChecklistItemRow {
  std::string_view id;
  std::string_view text;
  bool completed = false;
  std::int32_t position = 0;
};

// What the sync needs to know of a stored note to judge a server's copy.
struct NoteVersion {
  std::string id;
  std::int32_t version = 0;
  std::string sync_state;
};

// Notes of the active owner with their checklist items.
class NotesRepository {
public:
  explicit NotesRepository(ConnectionHandle conn) : conn_(std::move(conn)) {}
  explicit NotesRepository(const Database &db) : conn_(db.conn()) {}

  // Newest updated_at first; archived and deleted notes included.
  [[nodiscard]] util::Result<std::vector<models::NoteWithItems>> get_all() const;
  // The notes of get_all in its order, each handed to `on_note` and then its
  // items, by ascending position, to `on_item`, without a copy of their texts:
  // for a list too long to build only to write it out. A row that does not
  // convert ends the walk with the error get_all gives.
  [[nodiscard]] util::Result<void>
  for_each(const std::function<void(const NoteRow &)> &on_note,
           const std::function<void(const ChecklistItemRow &)> &on_item) const;
  [[nodiscard]] util::Result<std::optional<models::NoteWithItems>>
  get_by_id(std::string_view id) const;
  // The version and sync state of those of `ids_json` (a JSON array of note
  // ids) that the active owner has; one query for a whole list of notes.
  [[nodiscard]] util::Result<std::vector<NoteVersion>>
  get_versions(std::string_view ids_json) const;
  // The same for every note of the active owner.
  [[nodiscard]] util::Result<std::vector<NoteVersion>> get_all_versions() const;
  [[nodiscard]] util::Result<std::vector<models::ChecklistItem>>
  get_checklist_items(std::string_view note_id) const;
  // Inserts or replaces the note under the active owner; keeps created_at.
  [[nodiscard]] util::Result<void> upsert(const models::Note &note) const;
  [[nodiscard]] util::Result<void> delete_note(std::string_view id) const;
  // Replaces the whole item list of one note in one transaction.
  [[nodiscard]] util::Result<void>
  upsert_checklist_items(std::string_view note_id,
                         const std::vector<models::ChecklistItem> &items) const;
  // The same replacement with no savepoint of its own, for a caller that
  // holds the lock and an open transaction across many notes: after a
  // failure some of the items may be written, and the caller must roll back
  // what it holds.
  [[nodiscard]] util::Result<void>
  write_checklist_items(std::string_view note_id,
                        const std::vector<models::ChecklistItem> &items) const;

private:
  ConnectionHandle conn_;
};

} // namespace db::repository

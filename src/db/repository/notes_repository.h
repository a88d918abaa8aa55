#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/models.h"

namespace db::repository {

// Notes of the active owner with their checklist items.
class NotesRepository {
public:
  explicit NotesRepository(ConnectionHandle conn) : conn_(std::move(conn)) {}
  explicit NotesRepository(const Database &db) : conn_(db.conn()) {}

  // Newest updated_at first; archived and deleted notes included.
  [[nodiscard]] util::Result<std::vector<models::NoteWithItems>> get_all() const;
  [[nodiscard]] util::Result<std::optional<models::NoteWithItems>> get_by_id(std::string_view id) const;
  [[nodiscard]] util::Result<std::vector<models::ChecklistItem>>
  get_checklist_items(std::string_view note_id) const;
  // Inserts or replaces the note under the active owner; keeps created_at.
  [[nodiscard]] util::Result<void> upsert(const models::Note &note) const;
  [[nodiscard]] util::Result<void> delete_note(std::string_view id) const;
  // Replaces the whole item list of one note in one transaction.
  [[nodiscard]] util::Result<void>
  upsert_checklist_items(std::string_view note_id, const std::vector<models::ChecklistItem> &items) const;

private:
  ConnectionHandle conn_;
};

} // namespace db::repository

#include "db/repository/notes_repository.h"

#include <unordered_map>

#include "db/repository/owner.h"
#include "db/statement.h"

namespace db::repository {

namespace {

constexpr const char *kNoteColumns = "id, type, title, content, color, pinned, archived, deleted_at, "
                                     "version, sync_state, created_at, updated_at";

util::Result<models::Note> read_note(const Statement &s) {
  models::Note n;
  n.id = TRY(s.text(0));
  n.note_type = TRY(s.text(1));
  n.title = TRY(s.text(2));
  n.content = TRY(s.text(3));
  n.color = TRY(s.text(4));
  n.pinned = TRY(s.boolean(5));
  n.archived = TRY(s.boolean(6));
  n.deleted_at = TRY(s.optional_text(7));
  n.version = TRY(s.int32(8));
  n.sync_state = TRY(s.text(9));
  n.created_at = TRY(s.text(10));
  n.updated_at = TRY(s.text(11));
  return n;
}

} // namespace

util::Result<std::vector<models::NoteWithItems>> NotesRepository::get_all() const {
  auto guard = conn_->lock();
  std::vector<models::NoteWithItems> notes;
  std::unordered_map<std::string, std::size_t> index;
  {
    auto stmt = TRY(conn_->prepare(
        std::string("SELECT ") + kNoteColumns +
        " FROM notes WHERE owner_id = " NORVANE_ACTIVE_OWNER " ORDER BY updated_at DESC"));
    while (TRY(stmt.step())) {
      auto note = TRY(read_note(stmt));
      index.emplace(note.id, notes.size());
      notes.push_back(models::NoteWithItems{std::move(note), {}});
    }
  }
  if (notes.empty())
    return notes;

  // All items of the owner's notes in one pass, by position within each note.
  auto stmt = TRY(conn_->prepare(
      "SELECT note_id, id, text, completed, position FROM checklist_items "
      "WHERE note_id IN (SELECT id FROM notes WHERE owner_id = " NORVANE_ACTIVE_OWNER ") "
      "ORDER BY note_id, position"));
  while (TRY(stmt.step())) {
    auto note_id = TRY(stmt.text(0));
    auto it = index.find(note_id);
    if (it == index.end())
      continue;
    models::ChecklistItem item;
    item.id = TRY(stmt.text(1));
    item.note_id = std::move(note_id);
    item.text = TRY(stmt.text(2));
    item.completed = TRY(stmt.boolean(3));
    item.position = TRY(stmt.int32(4));
    notes[it->second].checklist_items.push_back(std::move(item));
  }
  return notes;
}

util::Result<std::optional<models::NoteWithItems>>
NotesRepository::get_by_id(std::string_view id) const {
  std::optional<models::Note> note;
  {
    auto guard = conn_->lock();
    auto stmt = TRY(conn_->prepare(std::string("SELECT ") + kNoteColumns +
                                   " FROM notes WHERE id = ?1 AND owner_id = " NORVANE_ACTIVE_OWNER));
    TRY(stmt.bind(1, id));
    if (TRY(stmt.step()))
      note = TRY(read_note(stmt));
  }
  if (!note)
    return std::optional<models::NoteWithItems>{};
  auto items = TRY(get_checklist_items(note->id));
  return models::NoteWithItems{std::move(*note), std::move(items)};
}

util::Result<std::vector<models::ChecklistItem>>
NotesRepository::get_checklist_items(std::string_view note_id) const {
  auto guard = conn_->lock();
  auto stmt = TRY(conn_->prepare("SELECT id, note_id, text, completed, position FROM checklist_items "
                                 "WHERE note_id = ?1 ORDER BY position"));
  TRY(stmt.bind(1, note_id));
  std::vector<models::ChecklistItem> items;
  while (TRY(stmt.step())) {
    models::ChecklistItem item;
    item.id = TRY(stmt.text(0));
    item.note_id = TRY(stmt.text(1));
    item.text = TRY(stmt.text(2));
    item.completed = TRY(stmt.boolean(3));
    item.position = TRY(stmt.int32(4));
    items.push_back(std::move(item));
  }
  return items;
}

util::Result<void> NotesRepository::upsert(const models::Note &note) const {
  auto guard = conn_->lock();
  auto result = [&]() -> util::Result<void> {
    auto stmt = TRY(conn_->prepare(
        "INSERT INTO notes (id, type, title, content, color, pinned, archived, deleted_at, "
        "version, sync_state, created_at, updated_at, owner_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, " NORVANE_ACTIVE_OWNER ") "
        "ON CONFLICT(id) DO UPDATE SET type = excluded.type, title = excluded.title, "
        "content = excluded.content, color = excluded.color, pinned = excluded.pinned, "
        "archived = excluded.archived, deleted_at = excluded.deleted_at, "
        "version = excluded.version, sync_state = excluded.sync_state, "
        "owner_id = excluded.owner_id, updated_at = excluded.updated_at"));
    TRY(stmt.bind(1, note.id));
    TRY(stmt.bind(2, note.note_type));
    TRY(stmt.bind(3, note.title));
    TRY(stmt.bind(4, note.content));
    TRY(stmt.bind(5, note.color));
    TRY(stmt.bind(6, note.pinned));
    TRY(stmt.bind(7, note.archived));
    TRY(stmt.bind(8, note.deleted_at));
    TRY(stmt.bind(9, note.version));
    TRY(stmt.bind(10, note.sync_state));
    TRY(stmt.bind(11, note.created_at));
    TRY(stmt.bind(12, note.updated_at));
    return stmt.run();
  }();
  if (!result)
    return std::unexpected(std::move(result).error().context("Failed to upsert note"));
  return {};
}

util::Result<void> NotesRepository::delete_note(std::string_view id) const {
  auto guard = conn_->lock();
  auto result = [&]() -> util::Result<void> {
    auto stmt = TRY(conn_->prepare("DELETE FROM notes WHERE id = ?1 AND owner_id = " NORVANE_ACTIVE_OWNER));
    TRY(stmt.bind(1, id));
    return stmt.run();
  }();
  if (!result)
    return std::unexpected(std::move(result).error().context("Failed to delete note"));
  return {};
}

util::Result<void>
NotesRepository::upsert_checklist_items(std::string_view note_id,
                                        const std::vector<models::ChecklistItem> &items) const {
  auto guard = conn_->lock();
  TRY(conn_->execute_batch("BEGIN DEFERRED"));
  auto result = [&]() -> util::Result<void> {
    {
      auto del = TRY(conn_->prepare("DELETE FROM checklist_items WHERE note_id = ?1"));
      TRY(del.bind(1, note_id));
      TRY(del.run());
    }
    auto ins = TRY(conn_->prepare("INSERT INTO checklist_items (id, note_id, text, completed, position) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5)"));
    for (const auto &item : items) {
      TRY(ins.bind(1, item.id));
      TRY(ins.bind(2, note_id));
      TRY(ins.bind(3, item.text));
      TRY(ins.bind(4, item.completed));
      TRY(ins.bind(5, item.position));
      TRY(ins.run());
      ins.reset();
    }
    return {};
  }();
  if (result)
    result = conn_->execute_batch("COMMIT");
  if (!result) {
    if (!conn_->autocommit())
      (void)conn_->execute_batch("ROLLBACK");
    return result;
  }
  return {};
}

} // namespace db::repository

#include "db/repository/notes_repository.h"

#include "db/repository/owner.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace db::repository {

namespace {

constexpr const char *kNoteColumns =
    "id, type, title, content, color, pinned, archived, deleted_at, "
    "version, sync_state, created_at, updated_at";

util::Result<void> read_note(const Statement &s, models::Note &n) {
  TRY(s.text_into(0, n.id));
  TRY(s.text_into(1, n.note_type));
  TRY(s.text_into(2, n.title));
  TRY(s.text_into(3, n.content));
  TRY(s.text_into(4, n.color));
  n.pinned = TRY(s.boolean(5));
  n.archived = TRY(s.boolean(6));
  n.deleted_at = TRY(s.optional_text(7));
  n.version = TRY(s.int32(8));
  TRY(s.text_into(9, n.sync_state));
  TRY(s.text_into(10, n.created_at));
  TRY(s.text_into(11, n.updated_at));
  return {};
}

} // namespace

util::Result<void>
NotesRepository::for_each(const std::function<void(const NoteRow &)> &on_note,
                          const std::function<void(const ChecklistItemRow &)> &on_item) const {
  auto guard = conn_->lock();
  // One pass over the owner's notes joined with their items. Notes with equal
  // updated_at may come in any order; rowid keeps each note's items together.
  auto stmt = TRY(conn_->prepare(
      "SELECT n.id, n.type, n.title, n.content, n.color, n.pinned, n.archived, n.deleted_at, "
      "n.version, n.sync_state, n.created_at, n.updated_at, i.id, i.text, i.completed, i.position, "
      "n.rowid "
      "FROM notes n LEFT JOIN checklist_items i ON i.note_id = n.id "
      "WHERE n.owner_id = " NORVANE_ACTIVE_OWNER
      " ORDER BY n.updated_at DESC, n.rowid, i.position"));
  bool first = true;
  std::int64_t current_rowid = 0;
  while (TRY(stmt.step())) {
    const std::int64_t rowid = stmt.int64(16);
    if (first || rowid != current_rowid) {
      on_note(NoteRow{
          .id = TRY(stmt.text_view(0)),
          .note_type = TRY(stmt.text_view(1)),
          .title = TRY(stmt.text_view(2)),
          .content = TRY(stmt.text_view(3)),
          .color = TRY(stmt.text_view(4)),
          .pinned = TRY(stmt.boolean(5)),
          .archived = TRY(stmt.boolean(6)),
          .deleted_at = TRY(stmt.optional_text_view(7)),
          .version = TRY(stmt.int32(8)),
          .sync_state = TRY(stmt.text_view(9)),
          .created_at = TRY(stmt.text_view(10)),
          .updated_at = TRY(stmt.text_view(11)),
      });
      first = false;
      current_rowid = rowid;
    }
    if (stmt.is_null(12))
      continue;
    on_item(ChecklistItemRow{.id = TRY(stmt.text_view(12)),
                             .text = TRY(stmt.text_view(13)),
                             .completed = TRY(stmt.boolean(14)),
                             .position = TRY(stmt.int32(15))});
  }
  return {};
}

util::Result<std::vector<models::NoteWithItems>> NotesRepository::get_all() const {
  auto guard = conn_->lock();
  std::vector<models::NoteWithItems> notes;
  // Sized like the last list, which spares moving every note as the list grows.
  notes.reserve(conn_->note_list_hint);
  TRY(for_each(
      [&](const NoteRow &row) {
        models::Note &n = notes.emplace_back().note;
        n.id = row.id;
        n.note_type = row.note_type;
        n.title = row.title;
        n.content = row.content;
        n.color = row.color;
        n.pinned = row.pinned;
        n.archived = row.archived;
        if (row.deleted_at)
          n.deleted_at.emplace(*row.deleted_at);
        n.version = row.version;
        n.sync_state = row.sync_state;
        n.created_at = row.created_at;
        n.updated_at = row.updated_at;
      },
      [&](const ChecklistItemRow &row) {
        models::NoteWithItems &current = notes.back();
        current.checklist_items.push_back({.id = std::string(row.id),
                                           .note_id = current.note.id,
                                           .text = std::string(row.text),
                                           .completed = row.completed,
                                           .position = row.position});
      }));
  conn_->note_list_hint = notes.size();
  return notes;
}

util::Result<std::optional<models::NoteWithItems>>
NotesRepository::get_by_id(std::string_view id) const {
  std::optional<models::Note> note;
  {
    auto guard = conn_->lock();
    auto stmt =
        TRY(conn_->prepare(std::string("SELECT ") + kNoteColumns +
                           " FROM notes WHERE id = ?1 AND owner_id = " NORVANE_ACTIVE_OWNER));
    TRY(stmt.bind(1, id));
    if (TRY(stmt.step()))
      TRY(read_note(stmt, note.emplace()));
  }
  if (!note)
    return std::optional<models::NoteWithItems>{};
  auto items = TRY(get_checklist_items(note->id));
  return models::NoteWithItems{std::move(*note), std::move(items)};
}

namespace {

util::Result<std::vector<NoteVersion>> read_versions(Statement &stmt) {
  std::vector<NoteVersion> out;
  while (TRY(stmt.step())) {
    NoteVersion v;
    v.id = TRY(stmt.text(0));
    v.version = TRY(stmt.int32(1));
    v.sync_state = TRY(stmt.text(2));
    out.push_back(std::move(v));
  }
  return out;
}

} // namespace

util::Result<std::vector<NoteVersion>>
NotesRepository::get_versions(std::string_view ids_json) const {
  auto guard = conn_->lock();
  auto stmt = TRY(conn_->prepare(
      "SELECT id, version, sync_state FROM notes WHERE owner_id = " NORVANE_ACTIVE_OWNER
      " AND id IN (SELECT value FROM json_each(?1))"));
  TRY(stmt.bind(1, ids_json));
  return read_versions(stmt);
}

util::Result<std::vector<NoteVersion>> NotesRepository::get_all_versions() const {
  auto guard = conn_->lock();
  auto stmt = TRY(conn_->prepare(
      "SELECT id, version, sync_state FROM notes WHERE owner_id = " NORVANE_ACTIVE_OWNER));
  return read_versions(stmt);
}

util::Result<std::vector<models::ChecklistItem>>
NotesRepository::get_checklist_items(std::string_view note_id) const {
  auto guard = conn_->lock();
  auto stmt =
      TRY(conn_->prepare("SELECT id, note_id, text, completed, position FROM checklist_items "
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
  return util::with_context(
      [&]() -> util::Result<void> {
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
      }(),
      "Failed to upsert note");
}

util::Result<void> NotesRepository::delete_note(std::string_view id) const {
  auto guard = conn_->lock();
  return util::with_context(
      [&]() -> util::Result<void> {
        auto stmt = TRY(
            conn_->prepare("DELETE FROM notes WHERE id = ?1 AND owner_id = " NORVANE_ACTIVE_OWNER));
        TRY(stmt.bind(1, id));
        return stmt.run();
      }(),
      "Failed to delete note");
}

util::Result<void>
NotesRepository::upsert_checklist_items(std::string_view note_id,
                                        const std::vector<models::ChecklistItem> &items) const {
  auto guard = conn_->lock();
  // A savepoint, so that a caller can store the note row and its items in one
  // transaction of its own.
  auto savepoint = TRY(Savepoint::begin(*conn_));
  {
    auto del = TRY(conn_->prepare("DELETE FROM checklist_items WHERE note_id = ?1"));
    TRY(del.bind(1, note_id));
    TRY(del.run());
  }
  auto ins =
      TRY(conn_->prepare("INSERT INTO checklist_items (id, note_id, text, completed, position) "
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
  return savepoint.commit();
}

} // namespace db::repository

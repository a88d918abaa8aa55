#include "db/repository/notes_repository.h"

#include "db/repository/owner.h"
#include "db/statement.h"
#include "db/transaction.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace db::repository {

namespace {

constexpr const char *kNoteColumns =
    "id, type, title, content, color, pinned, archived, deleted_at, "
    "version, sync_state, created_at, updated_at";

// The two scans of the note list: every item, grouped by note, and the
// notes of the active owner, newest first.
constexpr const char *kItemScan =
    "SELECT note_id, id, text, completed, position FROM checklist_items ORDER BY note_id, position";
constexpr const char *kListScan =
    "SELECT id, type, title, content, color, pinned, archived, deleted_at, version, sync_state, "
    "created_at, updated_at FROM notes WHERE owner_id = " NORVANE_ACTIVE_OWNER
    " ORDER BY updated_at DESC, rowid";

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

// The note ids of the item groups in the order of the scan, kept together
// apart from the item texts, so that finding a note's group touches little
// memory: open addressing over the ids, one hash and mostly one comparison a
// note, where a binary search over ten thousand ids takes fourteen.
class GroupIds {
public:
  // The id of the next group, each id once.
  void add(std::string_view id) {
    text_.append(id);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
  [[nodiscard]] bool empty() const { return ends_.empty(); }
  [[nodiscard]] std::string_view last() const { return id(ends_.size() - 1); }

  // Makes the groups findable; called once, after the last add.
  void index() {
    slots_.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * ends_.size())), 0);
    for (std::size_t g = 0; g < ends_.size(); ++g) {
      std::size_t at = slot_of(id(g));
      while (slots_[at] != 0)
        at = (at + 1) & (slots_.size() - 1);
      slots_[at] = static_cast<std::uint32_t>(g + 1);
    }
  }

  // The group of `id`, if it has one.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view id) const {
    for (std::size_t at = slot_of(id);; at = (at + 1) & (slots_.size() - 1)) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0)
        return std::nullopt;
      if (this->id(slot - 1) == id)
        return slot - 1;
    }
  }

private:
  [[nodiscard]] std::string_view id(std::size_t g) const {
    const std::uint32_t begin = g == 0 ? 0 : ends_[g - 1];
    return std::string_view(text_).substr(begin, ends_[g] - begin);
  }
  [[nodiscard]] std::size_t slot_of(std::string_view id) const {
    return std::hash<std::string_view>{}(id) & (slots_.size() - 1);
  }

  std::string text_;
  std::vector<std::uint32_t> ends_;
  // Group + 1 in each taken slot, 0 in a free one.
  std::vector<std::uint32_t> slots_;
};

} // namespace

util::Result<void>
NotesRepository::for_each(const std::function<void(const NoteRow &)> &on_note,
                          const std::function<void(const ChecklistItemRow &)> &on_item) const {
  auto guard = conn_->lock();
  // Two scans, each in the order of an index, in place of one joined query,
  // which seeks the items of every note apart. The items come first, grouped
  // by note; their texts are copied into one buffer so that they outlive the
  // scan. Items of notes that are not listed are read but never handed over,
  // so a row of theirs that does not convert is kept as an error for the case
  // its note shows up, which it does not.
  struct Item {
    std::uint32_t id_begin = 0;
    std::uint32_t text_begin = 0;
    std::uint32_t text_end = 0;
    std::int32_t position = 0;
    bool completed = false;
    // Index into `bad` when the row did not convert.
    std::int32_t error = -1;
  };
  std::string texts;
  std::vector<Item> items;
  std::vector<util::Error> bad;
  // Each note's items as [begin, end) in `items`, under its id in `ids`.
  struct Group {
    std::uint32_t begin, end;
  };
  std::vector<Group> groups;
  GroupIds ids;
  {
    auto stmt = TRY(conn_->prepare(kItemScan));
    while (TRY(stmt.step())) {
      const std::string_view note_id = TRY(stmt.text_view(0));
      if (ids.empty() || ids.last() != note_id) {
        ids.add(note_id);
        const auto count = static_cast<std::uint32_t>(items.size());
        groups.push_back({count, count});
      }
      Item &item = items.emplace_back();
      auto converted = [&]() -> util::Result<void> {
        const std::string_view id = TRY(stmt.text_view(1));
        const std::string_view text = TRY(stmt.text_view(2));
        item.completed = TRY(stmt.boolean(3));
        item.position = TRY(stmt.int32(4));
        item.id_begin = static_cast<std::uint32_t>(texts.size());
        texts.append(id);
        item.text_begin = static_cast<std::uint32_t>(texts.size());
        texts.append(text);
        item.text_end = static_cast<std::uint32_t>(texts.size());
        return {};
      }();
      if (!converted) {
        item.error = static_cast<std::int32_t>(bad.size());
        bad.push_back(std::move(converted.error()));
      }
      groups.back().end = static_cast<std::uint32_t>(items.size());
    }
  }
  const std::string_view all(texts);
  ids.index();

  auto stmt = TRY(conn_->prepare(kListScan));
  while (TRY(stmt.step())) {
    NoteRow note{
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
    };
    const auto found = ids.find(note.id);
    const Group *group = found ? &groups[*found] : nullptr;
    if (group != nullptr)
      note.item_count = group->end - group->begin;
    on_note(note);
    if (group == nullptr)
      continue;
    for (std::uint32_t k = group->begin; k < group->end; ++k) {
      const Item &item = items[k];
      if (item.error >= 0)
        return std::unexpected(bad[static_cast<std::size_t>(item.error)]);
      on_item(ChecklistItemRow{.id = all.substr(item.id_begin, item.text_begin - item.id_begin),
                               .text = all.substr(item.text_begin, item.text_end - item.text_begin),
                               .completed = item.completed,
                               .position = item.position});
    }
  }
  return {};
}

util::Result<std::vector<models::NoteWithItems>> NotesRepository::get_all() const {
  auto guard = conn_->lock();
  // The two scans of for_each, with each note's items built as its own list
  // while the items are scanned, so that a note takes them over whole and no text
  // is copied twice. The errors come in the order for_each gives them: a
  // failed scan of the items or an item row whose note id does not convert
  // ends the read at once; an item that does not convert fails the list only
  // when its note is listed, at that note's turn.
  struct Group {
    std::vector<models::ChecklistItem> items;
    // Index into `bad` when one of the items did not convert.
    std::int32_t error = -1;
  };
  std::vector<Group> groups;
  GroupIds ids;
  std::vector<util::Error> bad;
  {
    // The items of the note being read, moved into a list of their exact
    // length once the note's last item has been read.
    std::vector<models::ChecklistItem> pending;
    const auto close_group = [&] {
      if (groups.empty())
        return;
      auto &items = groups.back().items;
      items.reserve(pending.size());
      for (auto &item : pending)
        items.push_back(std::move(item));
      pending.clear();
    };
    groups.reserve(conn_->note_list_hint);
    auto stmt = TRY(conn_->prepare(kItemScan));
    while (TRY(stmt.step())) {
      const std::string_view note_id = TRY(stmt.text_view(0));
      if (ids.empty() || ids.last() != note_id) {
        close_group();
        ids.add(note_id);
        groups.emplace_back();
      }
      Group &group = groups.back();
      if (group.error >= 0)
        continue;
      models::ChecklistItem &item = pending.emplace_back();
      auto converted = [&]() -> util::Result<void> {
        TRY(stmt.text_into(1, item.id));
        TRY(stmt.text_into(2, item.text));
        item.completed = TRY(stmt.boolean(3));
        item.position = TRY(stmt.int32(4));
        return {};
      }();
      if (!converted) {
        group.error = static_cast<std::int32_t>(bad.size());
        bad.push_back(std::move(converted.error()));
        pending.clear();
        continue;
      }
      item.note_id = note_id;
    }
    close_group();
  }
  ids.index();

  std::vector<models::NoteWithItems> notes;
  // Sized like the last list, which spares moving every note as the list grows.
  notes.reserve(conn_->note_list_hint);
  auto stmt = TRY(conn_->prepare(kListScan));
  while (TRY(stmt.step())) {
    models::NoteWithItems &entry = notes.emplace_back();
    TRY(read_note(stmt, entry.note));
    const auto found = ids.find(entry.note.id);
    if (!found)
      continue;
    Group &group = groups[*found];
    if (group.error >= 0)
      return std::unexpected(std::move(bad[static_cast<std::size_t>(group.error)]));
    entry.checklist_items = std::move(group.items);
  }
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
  // The unary plus keeps the planner off the owner index: left to itself it
  // walks all the owner's notes for every list, where the few named ones are
  // found by their ids.
  auto stmt = TRY(conn_->prepare(
      "SELECT id, version, sync_state FROM notes WHERE +owner_id = " NORVANE_ACTIVE_OWNER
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
  TRY(write_checklist_items(note_id, items));
  return savepoint.commit();
}

util::Result<void>
NotesRepository::write_checklist_items(std::string_view note_id,
                                       const std::vector<models::ChecklistItem> &items) const {
  auto guard = conn_->lock();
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
  return {};
}

} // namespace db::repository

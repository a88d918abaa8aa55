/*
 * Answers the page's note commands from the local database and queues a mutation beside each
 * change for the sync to pick up. Creating and updating build the API payload from the request
 * first, then store the note and queue the payload in one blocking task under the connection lock.
 * Both then read the note back through get_note, so the page receives what was stored. Deleting
 * follows the same lock rule but returns no note.
 */
#include "commands/notes/note_commands.h"

#include <atomic>
#include <limits>

#include "api/requests.h"
#include "commands/dispatcher.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"
#include "util/clock.h"
#include "util/uuid.h"

namespace commands::notes {
namespace {

using db::repository::MutationsRepository;
using db::repository::NotesRepository;

// A note's write and the queueing of its mutation happen under one hold of
// the connection lock, so that a sync cycle looking for "pending" notes
// without a queued mutation never sees the write alone and queues the change
// a second time.
util::Result<void> write_and_queue(const db::Database &db, const db::models::Note &note,
                                   const std::optional<std::vector<ChecklistItemResponse>> &items,
                                   std::string operation, std::string payload,
                                   std::int32_t version) {
  // update_note arrives here with the lock already held by the same thread, so this must remain a
  // lock that its holder can take again.
  const auto hold = db.conn()->lock();
  const NotesRepository notes(db);
  // A write that fails returns at once, so no mutation is queued for a change that was not stored.
  TRY(notes.upsert(note));
  // No list means the stored checklist stays untouched; an empty list is still passed on.
  if (items)
    TRY(notes.upsert_checklist_items(note.id, to_stored_items(*items, note.id)));
  return enqueue_mutation(db.conn(), note.id, std::move(operation), std::move(payload), version);
}

} // namespace

// Writes the reply text directly while the rows are read, without building note objects. A note's
// head leaves its checklist array open, the item rows that follow fill it, and the next note or
// the end closes it. This relies on each note's items arriving before the next note.
util::Result<std::string> get_all_notes_json(Runtime &runtime, const db::Database &db) {
  return runtime.run_blocking([db]() -> util::Result<std::string> {
    // Room for a reply a little longer than the last one: a long list's text
    // would otherwise be copied into fresh memory each time it outgrows its
    // buffer, which costs more than writing it.
    static std::atomic<std::size_t> last_length{0};
    // Relaxed order is enough because the length is only a size hint and guards no other data.
    const std::size_t expected = last_length.load(std::memory_order_relaxed);
    std::string out;
    // Adds a sixteenth as headroom: after a reply of 16000 bytes, 17000 are reserved.
    out.reserve(expected + expected / 16);
    out += '[';
    bool first = true;
    TRY(NotesRepository(db).for_each(
        [&](const db::repository::NoteRow &note) {
          // Closes the previous note's checklist and object; the first note has nothing before it
          // to close.
          if (!first)
            out += "]},";
          first = false;
          write_json_head(note, out);
        },
        [&](const db::repository::ChecklistItemRow &item) {
          // The text ends in `[` only straight after a note's head, so the first item gets no
          // comma and later ones do.
          if (out.back() != '[')
            out += ',';
          write_json(item, out);
        }));
    // The last note has no successor to close it. With no notes at all the reply is `[]`.
    if (!first)
      out += "]}";
    out += ']';
    last_length.store(out.size(), std::memory_order_relaxed);
    return out;
  });
}

util::Result<std::vector<NoteResponse>> get_all_notes(Runtime &runtime, const db::Database &db) {
  auto stored = TRY(runtime.run_blocking([db] { return NotesRepository(db).get_all(); }));
  return to_responses(std::move(stored));
}

util::Result<std::optional<NoteResponse>> get_note(Runtime &runtime, std::string note_id,
                                                   const db::Database &db) {
  auto stored = TRY(runtime.run_blocking(
      [db, note_id = std::move(note_id)] { return NotesRepository(db).get_by_id(note_id); }));
  // A note that is not found is a success without a value here; create_note and update_note turn
  // it into an error of their own.
  if (!stored)
    return std::optional<NoteResponse>();
  return std::optional(to_response(std::move(*stored)));
}

util::Result<NoteResponse> create_note(Runtime &runtime, CreateNoteCommand request,
                                       const db::Database &db) {
  std::string id = request.id ? *request.id : util::new_uuid_v4();

  // Copies the request's fields, and has to come before the note below moves them out; in the
  // other order the payload would carry moved-from strings.
  api::ApiCreateNoteRequest payload{
      .id = id,
      .note_type = request.note_type,
      .title = request.title,
      .content = request.content,
      .color = request.color,
      .checklist_items = std::nullopt,
  };
  if (request.checklist_items)
    payload.checklist_items = api::to_api_items(*request.checklist_items);

  db::models::Note note{
      .id = id,
      .note_type = std::move(request.note_type),
      .title = std::move(request.title),
      .content = std::move(request.content),
      .color = std::move(request.color),
      .pinned = false,
      .archived = false,
      .deleted_at = std::nullopt,
      .version = 1,
      .sync_state = "pending",
      .created_at = util::clock::now_rfc3339(),
      .updated_at = {},
  };
  // This second clock reading can be slightly later than created_at, so the two being unequal does
  // not mean that the note was edited.
  note.updated_at = util::clock::now_rfc3339();

  // The list and the note move into the task, while `id` stays behind for the read-back.
  TRY(runtime.run_blocking([db, note = std::move(note), items = std::move(request.checklist_items),
                            payload = api::to_json(payload)]() mutable {
    return write_and_queue(db, note, items, "create", std::move(payload), 1);
  }));

  auto created = TRY(get_note(runtime, id, db));
  if (!created)
    return util::fail("Failed to retrieve created note");
  return std::move(*created);
}

util::Result<NoteResponse> update_note(Runtime &runtime, UpdateNoteCommand request,
                                       WindowService &windows, const db::Database &db) {
  // The stored version would be sent + 1, which does not exist in 32 bits.
  if (request.version == std::numeric_limits<std::int32_t>::max())
    return util::fail("Cannot update note: version " + std::to_string(request.version) +
                      " is the highest supported");

  // Only what the request gives is set, so the payload describes the change and not the whole
  // merged note.
  api::ApiUpdateNoteRequest payload{
      .title = request.title,
      .content = request.content,
      .color = request.color,
      .pinned = request.pinned,
      .archived = request.archived,
      .deleted_at = std::nullopt,
      .version = request.version,
      .checklist_items = std::nullopt,
  };
  // An absent deleted_at means "unchanged": both the payload and the merge below skip it.
  if (request.deleted_at)
    payload.deleted_at = std::optional(*request.deleted_at);
  if (request.checklist_items)
    payload.checklist_items = api::to_api_items(*request.checklist_items);
  // Copied out now because the request moves into the task, and both values are needed after it.
  const std::optional<bool> pinned = request.pinned;
  const std::string id = request.id;

  TRY(runtime.run_blocking([db, request = std::move(request),
                            payload = api::to_json(payload)]() mutable -> util::Result<void> {
    // Read and write under one hold, so the merge starts from what is stored.
    const auto hold = db.conn()->lock();
    auto stored = TRY(NotesRepository(db).get_by_id(request.id));
    if (!stored)
      return util::fail("Note not found");
    db::models::Note note = std::move(stored->note);
    // Each field the request leaves out keeps its stored value.
    if (request.title)
      note.title = std::move(*request.title);
    if (request.content)
      note.content = std::move(*request.content);
    if (request.color)
      note.color = std::move(*request.color);
    if (request.pinned)
      note.pinned = *request.pinned;
    if (request.archived)
      note.archived = *request.archived;
    if (request.deleted_at)
      note.deleted_at = std::move(request.deleted_at);
    // The stored note gets the next version while the queued mutation keeps the one the page sent:
    // a request with version 4 stores 5 and queues 4. The check at the top keeps this addition
    // from overflowing.
    note.version = request.version + 1;
    note.sync_state = "pending";
    note.updated_at = util::clock::now_rfc3339();
    return write_and_queue(db, note, request.checklist_items, "update", std::move(payload),
                           request.version);
  }));

  auto updated = TRY(get_note(runtime, id, db));
  if (!updated)
    return util::fail("Failed to retrieve updated note");

  // Runs after the change is stored and queued, so an error from the window fails the call but
  // undoes nothing. A request without `pinned`, or a note with no open window, skips the step.
  if (pinned) {
    if (auto window = windows.find(note_window_label(id)))
      TRY(window->set_always_on_top(*pinned));
  }
  return std::move(*updated);
}

util::Result<void> delete_note(Runtime &runtime, std::string note_id, const db::Database &db) {
  return runtime.run_blocking([db, note_id = std::move(note_id)]() -> util::Result<void> {
    // Held across the lookup, the delete and the queueing, for the same reason as in
    // write_and_queue.
    const auto hold = db.conn()->lock();
    const NotesRepository notes(db);
    auto stored = TRY(notes.get_by_id(note_id));
    if (!stored)
      return util::fail("Note not found");
    // Taken from the note before the delete, because the queued mutation has to carry it.
    const std::int32_t version = stored->note.version;
    TRY(notes.delete_note(note_id));
    return enqueue_mutation(db.conn(), note_id, "delete", "{}", version);
  });
}

util::Result<void> enqueue_mutation(const db::ConnectionHandle &conn, std::string note_id,
                                    std::string operation, std::string payload,
                                    std::int32_t version) {
  // One reading serves both times, so a new mutation is due at once. Members are initialised in
  // order: created_at copies the text before next_attempt_at moves it away.
  std::string now = util::clock::now_rfc3339();
  const db::models::PendingMutation mutation{
      .id = util::new_uuid_v4(),
      .note_id = std::move(note_id),
      .operation = std::move(operation),
      .payload = std::move(payload),
      .version = version,
      .retry_count = 0,
      .last_error = std::nullopt,
      .created_at = now,
      .next_attempt_at = std::move(now),
  };
  return MutationsRepository(conn).enqueue(mutation);
}

// Handlers read page arguments before shared state, so a bad argument is reported ahead of a
// missing database. The shared pointer in each handler keeps the database object alive until the
// call is done.
void register_commands(Dispatcher &dispatcher) {
  dispatcher.add("get_all_notes", [](const Call &call) -> util::Result<std::string> {
    auto db = TRY(call.state<db::Database>("db"));
    // The result is already JSON text, so it skips to_reply, which the other commands use to write
    // theirs.
    return get_all_notes_json(call.runtime(), *db);
  });
  dispatcher.add("get_note", [](const Call &call) -> util::Result<std::string> {
    auto note_id = TRY(call.arg<std::string>("noteId"));
    auto db = TRY(call.state<db::Database>("db"));
    return to_reply(get_note(call.runtime(), std::move(note_id), *db));
  });
  dispatcher.add("create_note", [](const Call &call) -> util::Result<std::string> {
    auto request = TRY(call.arg<CreateNoteCommand>("request"));
    auto db = TRY(call.state<db::Database>("db"));
    return to_reply(create_note(call.runtime(), std::move(request), *db));
  });
  dispatcher.add("update_note", [](const Call &call) -> util::Result<std::string> {
    auto request = TRY(call.arg<UpdateNoteCommand>("request"));
    auto db = TRY(call.state<db::Database>("db"));
    return to_reply(update_note(call.runtime(), std::move(request), call.windows(), *db));
  });
  dispatcher.add("delete_note", [](const Call &call) -> util::Result<std::string> {
    auto note_id = TRY(call.arg<std::string>("noteId"));
    auto db = TRY(call.state<db::Database>("db"));
    return to_reply(delete_note(call.runtime(), std::move(note_id), *db));
  });
}

} // namespace commands::notes

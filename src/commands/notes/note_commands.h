#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/notes/records.h"
#include "commands/runtime.h"
#include "commands/window_service.h"
#include "db/database.h"
#include "util/error.h"

namespace commands {
class Dispatcher;
}

// The note commands of the page. Store reads and writes run on the runtime's
// blocking pool; the caller is a task on a worker thread.
namespace commands::notes {

// The reply of get_all_notes: the JSON text of get_all_notes' list, written
// straight from the store's rows, without the records in between.
[[nodiscard]] util::Result<std::string> get_all_notes_json(Runtime &runtime,
                                                           const db::Database &db);
[[nodiscard]] util::Result<std::vector<NoteResponse>> get_all_notes(Runtime &runtime,
                                                                    const db::Database &db);

// Null when the active owner has no note with that id.
[[nodiscard]] util::Result<std::optional<NoteResponse>>
get_note(Runtime &runtime, std::string note_id, const db::Database &db);

// Stores a new note (version 1, "pending") and queues its "create".
[[nodiscard]] util::Result<NoteResponse> create_note(Runtime &runtime, CreateNoteCommand request,
                                                     const db::Database &db);

// Applies the given fields, stores version = sent version + 1, queues the
// "update", and keeps the note's open window on top exactly when `pinned` is
// given true.
[[nodiscard]] util::Result<NoteResponse> update_note(Runtime &runtime, UpdateNoteCommand request,
                                                     WindowService &windows,
                                                     const db::Database &db);

// Deletes the note locally and queues its "delete" at the stored version.
[[nodiscard]] util::Result<void> delete_note(Runtime &runtime, std::string note_id,
                                             const db::Database &db);

// Queues one mutation, due at once, under the owner active right now.
[[nodiscard]] util::Result<void> enqueue_mutation(const db::ConnectionHandle &conn,
                                                  std::string note_id, std::string operation,
                                                  std::string payload, std::int32_t version);

// Adds get_all_notes, get_note, create_note, update_note and delete_note.
void register_commands(Dispatcher &dispatcher);

} // namespace commands::notes

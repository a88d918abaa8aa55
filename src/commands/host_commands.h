#pragma once

#include "commands/dispatcher.h"

namespace commands {

// Adds every host command that this build has to the dispatcher; a name
// without a command here is declined as not found. Each module adds its own
// commands through a register_commands function called from the .cpp, e.g.
//
//   dispatcher.add("close_note_window", [](const Call &call) -> util::Result<std::string> {
//     auto note_id = TRY(call.arg<std::string>("noteId"));      // page arguments first,
//     return to_reply(close_note_window(call.windows(), note_id)); // in parameter order
//   });
//
// A record argument needs an ArgDecoder<Record> specialisation (see
// notes/records.h); shared state comes from call.state<T>("key").
void register_host_commands(Dispatcher &dispatcher);

} // namespace commands

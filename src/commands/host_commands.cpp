/*
 * Passes one dispatcher to each module in turn; since all names share its table, the first module
 * to register a name keeps it.
 */
#include "commands/host_commands.h"

#include "commands/auth/auth_commands.h"
#include "commands/notes/note_commands.h"
#include "commands/notes/voice_commands.h"
#include "commands/sync/sync_commands.h"
#include "commands/windows/window_commands.h"

namespace commands {

void register_host_commands(Dispatcher &dispatcher) {
  notes::register_commands(dispatcher);
  windows::register_commands(dispatcher);
  auth::register_commands(dispatcher);
  sync::register_commands(dispatcher);
  notes::register_voice_commands(dispatcher);
}

} // namespace commands

#pragma once

#include "commands/dispatcher.h"

namespace commands {

// Adds every host command that this build has to the dispatcher; a name
// without a command here is declined as not found. Each module adds its own
// commands through its register_commands function, listed in the .cpp.
void register_host_commands(Dispatcher &dispatcher);

} // namespace commands

#pragma once

// The shell's own first look at every event of the application, ahead of the
// toolkit's handling (event_hooks.cpp). Only files under src/shell/ include
// this.
#include <gtk/gtk.h>

namespace shell {

// Returns true when it has taken the event: the toolkit then never sees it.
using EventHook = bool (*)(GdkEvent *event);

// Adds `hook` once, behind those added before. Main thread.
void add_event_hook(EventHook hook);

} // namespace shell

// The toolkit has one event handler, which the shell takes once: each of its
// parts that must see events first (the resize border's pointer, the keys
// held for a page not ready) adds a hook here instead of replacing it.
#include <algorithm>
#include <vector>

#include "shell/event_hooks.h"

namespace shell {

namespace {

std::vector<EventHook> &hooks() {
  static std::vector<EventHook> added;
  return added;
}

void on_event(GdkEvent *event, gpointer) {
  for (EventHook hook : hooks())
    if (hook(event))
      return;
  gtk_main_do_event(event);
}

} // namespace

void add_event_hook(EventHook hook) {
  std::vector<EventHook> &added = hooks();
  if (added.empty())
    gdk_event_handler_set(&on_event, nullptr, nullptr);
  if (std::ranges::find(added, hook) == added.end())
    added.push_back(hook);
}

} // namespace shell

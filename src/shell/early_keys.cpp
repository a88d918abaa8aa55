// The keys typed into a new window before its page can take them: the view
// hands a key to its page at once, and one that comes before the page has
// focused its opening field falls on the document, which drops it, and goes
// past the input method, which the view lets compose only in an editable
// field (a dead key's accent then comes out on its own). The window keeps
// such keys and hands them on once the page says its field has the focus.
#include <algorithm>
#include <chrono>
#include <deque>
#include <tuple>

#include "shell/early_keys.h"
#include "shell/event_hooks.h"
#include "util/log.h"

namespace shell {

namespace {

constexpr const char *kHoldKey = "norvane-early-keys";

// A page that never says it is ready (one stuck in its script) does not keep
// the keys for good: they go on as they would have without the hold. Long
// enough for a page the machine holds back.
constexpr std::chrono::seconds kHoldLimit{20};

// The held keys go on as far apart as they were typed, up to this: an input
// method that answers later (IBus) takes a burst of keys as it takes a
// user's, and an accent it composes cannot overtake the letters before it
// on their way to the page.
constexpr guint32 kLongestGap = 40;

struct KeyHold {
  GtkWidget *window = nullptr;
  // Keys wait in `held` while this is true: until the page is ready, then
  // until those held have gone on, one by one.
  bool holding = true;
  bool ready = false;
  std::deque<GdkEvent *> held;
  // The last keys handed on: an input method hands a key it does not take
  // back to the event loop, and those pass.
  std::deque<std::tuple<GdkEventType, guint32, guint16>> handed;
  guint limit = 0;
  guint next = 0;

  ~KeyHold() {
    for (guint source : {limit, next})
      if (source != 0)
        g_source_remove(source);
    for (GdkEvent *event : held)
      gdk_event_free(event);
  }
};

void free_hold(gpointer data) { delete static_cast<KeyHold *>(data); }

std::tuple<GdkEventType, guint32, guint16> key_of(const GdkEventKey &event) {
  return {event.type, event.time, event.hardware_keycode};
}

// The hold of the window an event is for, while it holds keys.
KeyHold *holding_for(const GdkEvent *event) {
  if ((event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) ||
      event->any.window == nullptr)
    return nullptr;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk_window_get_toplevel(event->any.window), &widget);
  if (widget == nullptr)
    return nullptr;
  auto *hold = static_cast<KeyHold *>(g_object_get_data(G_OBJECT(widget), kHoldKey));
  return hold != nullptr && hold->holding ? hold : nullptr;
}

// Every event of the application comes here first, ahead of the toolkit's
// handling, whose first step (an input method's key snooper, IBus's) would
// take a key past the window's own handlers. Presses and releases alike, the
// key marker's too, wait in the order they came; a key handed on already
// that an input method hands back passes.
bool hold_key(GdkEvent *event) {
  KeyHold *hold = holding_for(event);
  if (hold == nullptr || std::ranges::find(hold->handed, key_of(event->key)) != hold->handed.end())
    return false;
  hold->held.push_back(gdk_event_copy(event));
  return true;
}

gboolean hand_on_next(gpointer data);

// Hands on the first held key; the next follows after the gap between them
// as typed. Once none is left, keys pass.
void hand_on(KeyHold *hold) {
  if (hold->held.empty()) {
    hold->holding = false;
    hold->handed.clear();
    return;
  }
  GdkEvent *event = hold->held.front();
  hold->held.pop_front();
  hold->handed.push_back(key_of(event->key));
  if (hold->handed.size() > 64)
    hold->handed.pop_front();
  // As the event loop hands a key on: an input method's key snooper, then
  // the window (the key marker's handler, accelerators, the focused view and
  // its input method).
  GtkWidget *window = GTK_WIDGET(g_object_ref(hold->window));
  gtk_main_do_event(event);
  const bool gone = gtk_widget_in_destruction(window);
  g_object_unref(window);
  if (gone) {
    gdk_event_free(event);
    return;
  }
  guint32 gap = 0;
  // A marker's time is its number, not a time.
  if (!hold->held.empty() && event->key.send_event == 0 && hold->held.front()->key.send_event == 0)
    gap = std::min(hold->held.front()->key.time - event->key.time, kLongestGap);
  gdk_event_free(event);
  hold->next = g_timeout_add(gap, &hand_on_next, hold);
}

gboolean hand_on_next(gpointer data) {
  auto *hold = static_cast<KeyHold *>(data);
  hold->next = 0; // this source ends here
  hand_on(hold);
  return G_SOURCE_REMOVE;
}

gboolean on_hold_limit(gpointer data) {
  auto *hold = static_cast<KeyHold *>(data);
  hold->limit = 0; // this source ends here
  if (!hold->held.empty())
    util::log::get("shell")->warn("the page gave no word that it takes keys within {} s; "
                                  "handing on the {} key events typed meanwhile",
                                  kHoldLimit.count(), hold->held.size());
  release_early_keys(hold->window);
  return G_SOURCE_REMOVE;
}

} // namespace

void hold_early_keys(GtkWidget *window) {
  auto *hold = new KeyHold{};
  hold->window = window;
  hold->limit = g_timeout_add_seconds(static_cast<guint>(kHoldLimit.count()), &on_hold_limit, hold);
  g_object_set_data_full(G_OBJECT(window), kHoldKey, hold, &free_hold);
  add_event_hook(&hold_key);
}

void release_early_keys(GtkWidget *window) {
  auto *hold = static_cast<KeyHold *>(g_object_get_data(G_OBJECT(window), kHoldKey));
  if (hold == nullptr || hold->ready)
    return;
  hold->ready = true;
  if (hold->limit != 0) {
    g_source_remove(hold->limit);
    hold->limit = 0;
  }
  if (!hold->held.empty())
    util::log::get("shell")->debug("handing on {} key events typed before the page was ready",
                                   hold->held.size());
  // Keys typed meanwhile wait behind them.
  hand_on(hold);
}

} // namespace shell

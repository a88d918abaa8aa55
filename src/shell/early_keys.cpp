// The keys typed into a new window before its page can take them: the view
// hands a key to its page at once, and one that comes before the page has
// focused its opening field falls on the document, which drops it, and goes
// past the input method, which the view lets compose only in an editable
// field (a dead key's accent then comes out on its own). The window keeps
// such keys and hands them on once the page says its field has the focus,
// and once the input method has what it takes a window's keys with (IBus's
// module, the input context it asks its daemon for as the view appears).
#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <tuple>

#include "shell/early_keys.h"
#include "shell/event_hooks.h"
#include "shell/input_method.h"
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
  // Keys wait in `held` while this is true: until the page is ready and the
  // input method can take them, then until those held have gone on, one by
  // one.
  bool holding = true;
  // The page's word (or its end), and the hold's time limit.
  bool ready = false;
  bool out_of_time = false;
  bool handing = false;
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

KeyHold *hold_of(GtkWidget *window) {
  return static_cast<KeyHold *>(g_object_get_data(G_OBJECT(window), kHoldKey));
}

// Starts handing the held keys on once the page is ready and the window's
// input method can take them: IBus's module asks for the view's input
// context as the view is realized, which the window's map does.
void go_on(KeyHold *hold) {
  if (!hold->ready || hold->handing)
    return;
  if (!hold->out_of_time) {
    if (!gtk_widget_get_mapped(hold->window))
      return; // the map comes back here
    GWeakRef *ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, hold->window);
    const std::shared_ptr<GWeakRef> window(ref, [](GWeakRef *r) {
      g_weak_ref_clear(r);
      g_free(r);
    });
    const bool made = input_contexts_made([window] {
      if (auto *object = static_cast<GtkWidget *>(g_weak_ref_get(window.get()))) {
        if (KeyHold *hold = hold_of(object))
          go_on(hold);
        g_object_unref(object);
      }
    });
    if (!made) {
      util::log::get("shell")->debug("the keys typed into a new window wait for IBus's input "
                                     "context of its view");
      return;
    }
  }
  hold->handing = true;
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

void on_window_map(GtkWidget *window, gpointer) {
  if (KeyHold *hold = hold_of(window))
    go_on(hold);
}

gboolean on_hold_limit(gpointer data) {
  auto *hold = static_cast<KeyHold *>(data);
  hold->limit = 0; // this source ends here
  if (!hold->held.empty())
    util::log::get("shell")->warn("{} within {} s; handing on the {} key events typed meanwhile",
                                  hold->ready ? "IBus gave the window's view no input context"
                                              : "the page gave no word that it takes keys",
                                  kHoldLimit.count(), hold->held.size());
  if (hold->ready)
    forget_input_contexts_asked();
  hold->out_of_time = true;
  hold->ready = true;
  go_on(hold);
  return G_SOURCE_REMOVE;
}

} // namespace

void hold_early_keys(GtkWidget *window) {
  auto *hold = new KeyHold{};
  hold->window = window;
  hold->limit = g_timeout_add_seconds(static_cast<guint>(kHoldLimit.count()), &on_hold_limit, hold);
  g_object_set_data_full(G_OBJECT(window), kHoldKey, hold, &free_hold);
  g_signal_connect_after(window, "map", G_CALLBACK(on_window_map), nullptr);
  add_event_hook(&hold_key);
}

void release_early_keys(GtkWidget *window) {
  KeyHold *hold = hold_of(window);
  if (hold == nullptr || hold->ready)
    return;
  hold->ready = true;
  go_on(hold);
}

} // namespace shell

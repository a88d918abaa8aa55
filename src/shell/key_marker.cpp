// The key marker's path: how the host sends it through the X server behind
// the keys typed into a note window, turns it back into key presses in their
// place in the stream, and hands those to the window's view.
#include <chrono>
#include <gdk/gdkx.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/input_method.h"
#include "shell/key_marker.h"
#include "util/log.h"

namespace shell {

namespace {

// The key marker: key presses that the host puts into a note window's own
// stream of key events, behind every key the X server has handed the
// application so far. They go the keys' way from there on (the window's input
// method, the view's queue, the web process), so once the page has taken the
// marker, every key typed before it has been handled: no count and no clock.
// First comes a key that makes no letter: an input method that holds a
// dead-key accent (out of sight, as IBus's module with no IBus to talk to
// does) holds every further key press, a modifier's too, until a key that
// makes no letter with the accent gives the accent as it stands. Then Hyper,
// the marker the page counts. Both carry the key code 8, which no keyboard
// sends (evdev's codes start at 9): the page sees them with the code
// "Unidentified". A composition the view shows is left to the page's close,
// which has it ended once the keys before it are in (end_composition).
// Escape gives the accent with fcitx and GTK's own, but makes IBus's engines
// cancel it: under IBus's module the key is F35, which gives it there (and
// in GTK's own, which that module uses with no IBus to talk to). The engine
// names no function key past F20: the page sees F35 as "Unidentified".
constexpr guint kAccentBreakKeyval = GDK_KEY_Escape;
constexpr guint kAccentBreakKeyvalIbus = GDK_KEY_F35;
constexpr guint kMarkerKeyval = GDK_KEY_Hyper_R;
constexpr guint16 kMarkerKeycode = 8;
constexpr const char *kMarkerAtom = "_NORVANE_KEY_MARKER";
// The page's word that it went on without a marker it waited for.
constexpr const char *kMissedHandler = "norvaneKeyMarker";
// How many of the latest key presses handed to a view the window keeps, for
// the copies an input method hands back: far more than a close sends before
// its keys have come through.
constexpr std::size_t kPressesKept = 64;
// How long a marker waits for its window to have the keyboard back from a
// grab at most: the window manager's for Alt+F4 ends with the key's release.
// Within a close's second, also where the window does not hear that it has
// the keyboard back (seen once under fcitx5, for a click on ×).
constexpr std::chrono::milliseconds kMarkerFocusWait{500};

// Added at document start to pages that ask before they close: takes the
// marker's key presses before any script of the page can see them, counts
// each marker, and tells the page's close code (window.__norvane_markers_seen,
// the "norvane-key-marker" event). The host hands each marker to the page
// once. Every one of its presses must be taken here: a press the page leaves
// unhandled comes back to the window, which drops it, and the view, still
// waiting to see that press again, would then let the next key go by
// unhandled, a marker or a typed letter. window.__norvane_marker_missed(number, waited) tells the
// host that the page went on without marker `number` after `waited` ms.
constexpr const char *kMarkerCatcher = R"js((() => {
  let seen = 0;
  const ours = (event) =>
    event.isTrusted && event.code === "Unidentified" && ["Hyper", "Escape", "Unidentified"].includes(event.key);
  const swallow = (event) => {
    if (!ours(event)) return false;
    event.preventDefault();
    event.stopImmediatePropagation();
    return true;
  };
  addEventListener("keydown", (event) => {
    if (!swallow(event) || event.key !== "Hyper") return;
    seen += 1;
    dispatchEvent(new Event("norvane-key-marker"));
  }, true);
  addEventListener("keypress", swallow, true);
  addEventListener("keyup", swallow, true);
  Object.defineProperty(window, "__norvane_markers_seen", { value: () => seen });
  const host = window.webkit.messageHandlers.norvaneKeyMarker;
  Object.defineProperty(window, "__norvane_marker_missed", {
    value: (number, waited) => host.postMessage(JSON.stringify({ number, waited, seen })),
  });
})();)js";

// What a handler of the window's signals needs to find its record.
struct MarkerSignals {
  Application::Impl *impl;
  std::string label;
};

void free_marker_signals(gpointer data, GClosure *) { delete static_cast<MarkerSignals *>(data); }

GdkAtom marker_atom() { return gdk_atom_intern_static_string(kMarkerAtom); }

// Turns the marker's client message, when the X server hands it back, into
// the key press it stands for, in its place in the stream: the keys read
// before it have been handed on already, those after it come after.
GdkFilterReturn translate_marker(GdkXEvent *native, GdkEvent *event, gpointer) {
  auto *xevent = static_cast<XEvent *>(native);
  if (xevent->type != ClientMessage || xevent->xclient.format != 32)
    return GDK_FILTER_CONTINUE;
  GdkDisplay *display = gdk_x11_lookup_xdisplay(xevent->xclient.display);
  if (display == nullptr ||
      xevent->xclient.message_type != gdk_x11_atom_to_xatom_for_display(display, marker_atom()))
    return GDK_FILTER_CONTINUE;
  GdkWindow *window = gdk_x11_window_lookup_for_display(display, xevent->xclient.window);
  if (window == nullptr)
    return GDK_FILTER_REMOVE; // its window went meanwhile
  event->key.type = GDK_KEY_PRESS;
  if (event->any.window == nullptr)
    event->any.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  // The key press's number, so that the window hands each one on once.
  event->key.time = static_cast<guint32>(xevent->xclient.data.l[0]);
  event->key.state = 0;
  const auto keyval = static_cast<guint>(xevent->xclient.data.l[1]);
  event->key.keyval =
      keyval == kAccentBreakKeyval || keyval == kAccentBreakKeyvalIbus ? keyval : kMarkerKeyval;
  event->key.length = 0;
  event->key.string = g_strdup("");
  event->key.hardware_keycode = kMarkerKeycode;
  event->key.group = 0;
  event->key.is_modifier = event->key.keyval == kMarkerKeyval ? 1 : 0;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  return GDK_FILTER_TRANSLATE;
}

// The key that ends an accent in the input method the toolkit uses.
guint accent_break_keyval() { return through_ibus() ? kAccentBreakKeyvalIbus : kAccentBreakKeyval; }

// Whether the input method answers keys from a daemon of its own, later:
// IBus's module with IBus running (the address it finds it at is given, or
// its bus is), where a user has asked it not to answer each key at once
// (the application asks it to, otherwise). The module reads the setting as
// off when it is unset, empty, "0" or "false".
bool input_method_answers_later() {
  static const bool later = [] {
    const char *set = g_getenv("IBUS_ENABLE_SYNC_MODE");
    const std::string_view sync = set != nullptr ? set : "";
    const bool off =
        sync.empty() || sync == "0" || sync == "false" || sync == "False" || sync == "FALSE";
    return through_ibus() && ibus_running() && off;
  }();
  return later;
}

bool is_marker(const GdkEventKey &event) {
  return event.send_event != 0 && event.hardware_keycode == kMarkerKeycode;
}

// Whether a marker's key press that reached the window goes on to its view.
// It does as the X server brought it, and again each time an input method
// hands a copy of it back: a module that filters keys in the view (IBus with
// its key snooper off, for one) takes the press, asks its daemon, and puts
// the copy back in the toolkit's queue, marked with a modifier bit of its own
// so that it lets the copy through the next time. Only that copy goes on to
// the page. A press comes back unchanged when the page leaves it unhandled
// (the view gives such keys back to the window): it has had its turn. A press
// numbered before the window's document was committed was meant for the page
// before it.
bool takes_press(WindowRecord &record, const GdkEventKey &event) {
  const std::uint32_t press = event.time;
  if (press <= record.presses_before_page)
    return false;
  if (record.presses_handed.size() >= kPressesKept && press < record.presses_handed.begin()->first)
    return false; // long gone by
  auto [handed, fresh] = record.presses_handed.try_emplace(press, event.state);
  if (fresh) {
    if (record.presses_handed.size() > kPressesKept)
      record.presses_handed.erase(record.presses_handed.begin());
    return true;
  }
  if ((event.state & ~handed->second) == 0)
    return false;
  handed->second |= event.state;
  return true;
}

// takes_press, with its verdict in the log for whoever follows a marker.
bool hand_on(WindowRecord &record, const GdkEventKey &event) {
  const bool handed = takes_press(record, event);
  util::log::get("shell")->debug("key marker press {} (modifiers {:#x}) of window {}: {}",
                                 event.time, event.state, record.label,
                                 handed ? "handed to the view" : "dropped");
  return handed;
}

// Whether the input method shows a composition in progress.
bool composing(WebKitInputMethodContext *input) {
  if (input == nullptr)
    return false;
  gchar *text = nullptr;
  webkit_input_method_context_get_preedit(input, &text, nullptr, nullptr);
  const bool some = text != nullptr && text[0] != '\0';
  g_free(text);
  return some;
}

// The marker's key presses reach the window: they go straight to the view,
// past the window's accelerators and mnemonics, once (a key the page leaves
// unhandled comes back to the window).
gboolean on_window_key_press(GtkWidget *, GdkEventKey *event, gpointer data) {
  if (!is_marker(*event))
    return FALSE;
  auto *signals = static_cast<MarkerSignals *>(data);
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  if (record && record->view != nullptr && hand_on(*record, *event)) {
    // A composition that the view shows is left as it is. An IBus that
    // answers keys later may not have answered the last ones yet; its
    // engines pass a modifier by and answer each key in turn: the marker goes
    // through IBus behind them, and the key that ends an accent held out of
    // sight, which would end or change the composition, is dropped. GTK's own
    // input method and fcitx hold every key press during a composition, a
    // modifier's too, or end it with one: the marker goes past them, and the
    // composition stays as it is. GTK's own, and IBus answering each key at
    // once, have had every key typed before.
    WebKitInputMethodContext *input = webkit_web_view_get_input_method_context(record->view);
    const bool in_composition = composing(input);
    if (in_composition && input_method_answers_later()) {
      if (event->keyval != kMarkerKeyval)
        return TRUE;
      gtk_widget_event(GTK_WIDGET(record->view), reinterpret_cast<GdkEvent *>(event));
      return TRUE;
    }
    if (in_composition) {
      g_object_ref(input);
      webkit_web_view_set_input_method_context(record->view, nullptr);
    }
    gtk_widget_event(GTK_WIDGET(record->view), reinterpret_cast<GdkEvent *>(event));
    if (in_composition) {
      webkit_web_view_set_input_method_context(record->view, input);
      g_object_unref(input);
    }
  }
  return TRUE;
}

// The page went on without a marker it waited for: the keys typed just
// before its close or Done may not all be in what it saved.
gboolean on_marker_missed(WebKitUserContentManager *, JSCValue *value,
                          WebKitScriptMessageReply *reply, gpointer data) {
  auto *signals = static_cast<MarkerSignals *>(data);
  char *text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const nlohmann::json word = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  const auto field = [&](const char *name) {
    return word.is_object() && word.contains(name) && word[name].is_number()
               ? word[name].get<double>()
               : -1.0;
  };
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  util::log::get("shell")->warn(
      "the page of window {} waited {} ms for key marker {} and went on without it: it had "
      "taken {} marker(s) and the host had sent {}; keys typed just before may be missing",
      signals->label, field("waited"), field("number"), field("seen"),
      record ? record->markers_dispatched : 0);
  JSCValue *nothing = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

// Whether the X server gives the window the keyboard's focus.
bool has_x_focus(GtkWidget *window) {
  GdkWindow *gdk = gtk_widget_get_window(window);
  Display *xdisplay = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(xdisplay, &focus, &revert);
  GdkWindow *focused = gdk_x11_window_lookup_for_display(gdk_window_get_display(gdk), focus);
  return focused != nullptr && gdk_window_get_toplevel(focused) == gdk;
}

// Whether the window has lost the toolkit's focus to another client's grab
// alone: the X server still gives it the keyboard's focus.
bool keyboard_held_by_grab(GtkWidget *window) {
  return !gtk_window_is_active(GTK_WINDOW(window)) && has_x_focus(window);
}

// A key marker waiting for its window to have the keyboard again.
struct MarkerWait {
  Application::Impl *impl;
  std::shared_ptr<WindowRecord> record;
};

void free_marker_wait(gpointer data) { delete static_cast<MarkerWait *>(data); }

// A grab that outlasts the wait (another program's, held on) does not hold
// the close back: the marker goes as it is.
gboolean on_marker_wait_over(gpointer data) {
  auto *wait = static_cast<MarkerWait *>(data);
  WindowRecord &record = *wait->record;
  record.marker_wait = 0; // this source ends here
  record.grab_outlasted_wait = true;
  util::log::get("shell")->info(
      "key marker for window {} went after {} ms without the keyboard back (the window {})",
      record.label, kMarkerFocusWait.count(),
      record.window != nullptr && gtk_widget_get_window(record.window) != nullptr &&
              has_x_focus(record.window)
          ? "has the X server's focus"
          : "lost the X server's focus");
  wait->impl->dispatch_markers(wait->record);
  return G_SOURCE_REMOVE;
}

// The window has the keyboard again: a marker that waited for it goes.
void on_window_active(GObject *window, GParamSpec *, gpointer data) {
  if (!gtk_window_is_active(GTK_WINDOW(window)))
    return;
  auto *signals = static_cast<MarkerSignals *>(data);
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  if (!record)
    return;
  record->grab_outlasted_wait = false;
  if (record->markers_dispatched < record->markers_sent)
    signals->impl->dispatch_markers(record);
}

// Tells the view that it lost or has the keyboard, past the handlers below.
void pass_focus_change(WindowRecord &record, bool in) {
  GtkWidget *view = GTK_WIDGET(record.view);
  GdkEvent *event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in ? TRUE : FALSE;
  record.focus_change_passing = true;
  gtk_widget_send_focus_change(view, event);
  record.focus_change_passing = false;
  gdk_event_free(event);
}

// Run in the page: resolves once it has taken key marker `marker`, or after
// a limit (a marker lost on its way, a page loaded anew).
constexpr const char *kMarkerTaken = R"js(const seen = window.__norvane_markers_seen;
if (typeof seen !== "function") return true;
await new Promise((resolve) => {
  const done = () => {
    clearTimeout(timer);
    removeEventListener("norvane-key-marker", check);
    resolve();
  };
  const check = () => {
    if (seen() >= marker) done();
  };
  const timer = setTimeout(done, 20000);
  addEventListener("norvane-key-marker", check);
  check();
});
return true;)js";

// Has the page run `done` with `data` once it has taken key marker `marker`.
void wait_for_marker(GtkWidget *view, std::uint64_t marker, GAsyncReadyCallback done,
                     gpointer data) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "marker",
                        g_variant_new_double(static_cast<double>(marker)));
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), kMarkerTaken, -1,
                                                 g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, done, data);
}

// Ends the page's wait for a marker; what it answered, or why it failed,
// changes nothing.
void end_marker_wait(GObject *source, GAsyncResult *result) {
  GError *error = nullptr;
  if (JSCValue *value = webkit_web_view_call_async_javascript_function_finish(
          WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  if (error != nullptr)
    g_error_free(error);
}

struct FocusHold {
  std::shared_ptr<WindowRecord> record;
  unsigned hold;
};

// The page has taken the keys typed before the view lost the keyboard: the
// view is told of it now, unless it has the keyboard again.
void on_focus_hold_over(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<FocusHold> hold(static_cast<FocusHold *>(data));
  end_marker_wait(source, result);
  WindowRecord &record = *hold->record;
  if (!record.focus_out_held || record.focus_hold != hold->hold || record.view == nullptr)
    return;
  record.focus_out_held = false;
  if (gtk_widget_get_window(GTK_WIDGET(record.view)) != nullptr &&
      !gtk_widget_has_focus(GTK_WIDGET(record.view)))
    pass_focus_change(record, false);
}

// The view loses the keyboard to another client's grab (the window
// manager's, for the Alt+F4 that closes it). On being told, WebKit has the
// input method end a composition in progress and hands its text to the page
// at once, ahead of keys still queued in the view for a page that lags: so
// the view is told once the page has taken a key marker sent now, behind
// those keys, unless it has the keyboard back by then.
gboolean on_view_focus_out(GtkWidget *view, GdkEventFocus *, gpointer data) {
  auto *signals = static_cast<MarkerSignals *>(data);
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  if (!record || record->focus_change_passing || record->page_dead || record->view == nullptr)
    return FALSE;
  // Another window taking the keyboard is told at once: IBus moves its own
  // focus between the windows then, and a view that had not let it go would
  // lose keys to it.
  if (!has_x_focus(gtk_widget_get_toplevel(view)))
    return FALSE;
  if (record->focus_out_held)
    return TRUE;
  const std::uint64_t marker = signals->impl->send_key_marker(record);
  if (marker == 0)
    return FALSE;
  record->focus_out_held = true;
  record->focus_hold += 1;
  wait_for_marker(view, marker, &on_focus_hold_over, new FocusHold{record, record->focus_hold});
  return TRUE;
}

struct ClickHold {
  std::shared_ptr<WindowRecord> record;
};

// The page has taken the keys typed before the press: the input method has
// had every one of them, and the composition ends as at a loss of the
// keyboard; then the view has the clicks.
void on_click_hold_over(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<ClickHold> hold(static_cast<ClickHold *>(data));
  end_marker_wait(source, result);
  WindowRecord &record = *hold->record;
  std::vector<GdkEvent *> clicks = std::move(record.clicks_held);
  record.clicks_held.clear();
  if (record.view != nullptr && gtk_widget_get_window(GTK_WIDGET(record.view)) != nullptr) {
    if (gtk_widget_has_focus(GTK_WIDGET(record.view)) &&
        composing(webkit_web_view_get_input_method_context(record.view))) {
      pass_focus_change(record, false);
      pass_focus_change(record, true);
    }
    record.clicks_passing = true;
    for (GdkEvent *click : clicks)
      gtk_widget_event(GTK_WIDGET(record.view), click);
    record.clicks_passing = false;
  }
  for (GdkEvent *click : clicks)
    gdk_event_free(click);
}

// A press of the mouse in the view cancels a composition in progress
// (WebKit's own doing): the press on the close button or on Done would drop
// it. Ended at once, the composition would also miss the keys the input
// method has not answered yet, and under an IBus that answers keys later
// those may start one. So a press during a composition, and any press under
// such an IBus, waits with what the mouse does after it for a key marker sent
// now: once the page has taken it, a composition in progress ends as at a
// loss of the keyboard, and the view has the clicks.
gboolean on_view_button(GtkWidget *view, GdkEvent *event, gpointer data) {
  auto *signals = static_cast<MarkerSignals *>(data);
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  if (!record || record->view == nullptr || record->clicks_passing)
    return FALSE;
  if (!record->clicks_held.empty()) {
    record->clicks_held.push_back(gdk_event_copy(event));
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS || record->page_dead || !gtk_widget_has_focus(view) ||
      !(input_method_answers_later() ||
        composing(webkit_web_view_get_input_method_context(record->view))))
    return FALSE;
  const std::uint64_t marker = signals->impl->send_key_marker(record);
  if (marker == 0)
    return FALSE;
  record->clicks_held.push_back(gdk_event_copy(event));
  wait_for_marker(view, marker, &on_click_hold_over, new ClickHold{record});
  return TRUE;
}

// The keyboard is back before the view was told that it went: to the view
// it never went.
gboolean on_view_focus_in(GtkWidget *, GdkEventFocus *, gpointer data) {
  auto *signals = static_cast<MarkerSignals *>(data);
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  if (!record || record->focus_change_passing || !record->focus_out_held)
    return FALSE;
  record->focus_out_held = false;
  return TRUE;
}

} // namespace

void add_key_marker_catcher(Application::Impl &impl, WebKitUserContentManager *content,
                            const std::string &label) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMissedHandler,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kMissedHandler;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_marker_missed),
                        new MarkerSignals{&impl, label}, &free_marker_signals, GConnectFlags{});
  WebKitUserScript *catcher =
      webkit_user_script_new(kMarkerCatcher, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, catcher);
  webkit_user_script_unref(catcher);
}

void connect_key_marker(Application::Impl &impl, GtkWidget *window, const std::string &label) {
  for (const auto &[signal, handler] :
       {std::pair{"key-press-event", G_CALLBACK(on_window_key_press)},
        std::pair{"notify::is-active", G_CALLBACK(on_window_active)}})
    g_signal_connect_data(window, signal, handler, new MarkerSignals{&impl, label},
                          &free_marker_signals, GConnectFlags{});
}

void connect_focus_hold(Application::Impl &impl, WebKitWebView *view, const std::string &label) {
  for (const auto &[signal, handler] :
       {std::pair{"focus-out-event", G_CALLBACK(on_view_focus_out)},
        std::pair{"focus-in-event", G_CALLBACK(on_view_focus_in)},
        std::pair{"button-press-event", G_CALLBACK(on_view_button)},
        std::pair{"button-release-event", G_CALLBACK(on_view_button)},
        std::pair{"motion-notify-event", G_CALLBACK(on_view_button)}})
    g_signal_connect_data(view, signal, handler, new MarkerSignals{&impl, label},
                          &free_marker_signals, GConnectFlags{});
}

void reset_key_markers(WindowRecord &record) {
  record.markers_sent = record.markers_dispatched = 0;
  // Presses still on their way (in the X server's queue, held by an input
  // method) were meant for the page before.
  record.presses_before_page = record.marker_presses;
  record.presses_handed.clear();
}

void stop_marker_wait(WindowRecord &record) {
  if (record.marker_wait != 0) {
    g_source_remove(record.marker_wait);
    record.marker_wait = 0;
  }
}

std::uint64_t Application::Impl::send_key_marker(const std::shared_ptr<WindowRecord> &record) {
  if (record->window == nullptr || !record->ask_before_close)
    return 0;
  GdkWindow *gdk = gtk_widget_get_window(record->window);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk))
    return 0;
  static const bool filtering = [] {
    gdk_window_add_filter(nullptr, &translate_marker, nullptr);
    return true;
  }();
  (void)filtering;
  record->markers_sent += 1;
  if (record->grab_outlasted_wait || !keyboard_held_by_grab(record->window)) {
    dispatch_markers(record);
  } else if (record->marker_wait == 0) {
    // Another client's grab (the window manager's, for the Alt+F4 that asks
    // for this close) has taken the toolkit's focus for a moment: the input
    // method would hand the marker on past the keys it still holds. It goes
    // once the window has the keyboard again.
    util::log::get("shell")->info("key marker for window {} waits for the keyboard to come back",
                                  record->label);
    record->marker_wait =
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kMarkerFocusWait.count()),
                           &on_marker_wait_over, new MarkerWait{this, record}, &free_marker_wait);
  }
  return record->markers_sent;
}

std::uint64_t Application::Impl::end_composition(const std::shared_ptr<WindowRecord> &record) {
  // The page has taken every key typed before: nothing the input method
  // gives now can overtake one. The view loses the keyboard and has it back,
  // so that the input method ends its composition as at any loss of the
  // keyboard (an engine commits its word, a dead key gives its accent) and
  // the text box keeps its caret. A view told that it lost the keyboard has
  // had its composition ended then.
  // A view whose loss of the keyboard is held back is told of it now.
  if (record->view != nullptr && gtk_widget_get_window(GTK_WIDGET(record->view)) != nullptr) {
    if (record->focus_out_held) {
      record->focus_out_held = false;
      pass_focus_change(*record, false);
    } else if (gtk_widget_has_focus(GTK_WIDGET(record->view))) {
      pass_focus_change(*record, false);
      pass_focus_change(*record, true);
    }
  }
  return send_key_marker(record);
}

void Application::Impl::dispatch_markers(const std::shared_ptr<WindowRecord> &record) {
  stop_marker_wait(*record);
  GdkWindow *gdk = record->window != nullptr ? gtk_widget_get_window(record->window) : nullptr;
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk))
    return;
  GdkDisplay *display = gdk_window_get_display(gdk);
  // Through the X server, so that it comes behind every event the server has
  // queued for this client, keys not yet read among them.
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = gdk_x11_window_get_xid(gdk);
  message.xclient.message_type = gdk_x11_atom_to_xatom_for_display(display, marker_atom());
  message.xclient.format = 32;
  Display *xdisplay = gdk_x11_display_get_xdisplay(display);
  for (; record->markers_dispatched < record->markers_sent; record->markers_dispatched += 1) {
    for (const guint keyval : {accent_break_keyval(), kMarkerKeyval}) {
      record->marker_presses += 1;
      message.xclient.data.l[0] = static_cast<long>(record->marker_presses);
      message.xclient.data.l[1] = static_cast<long>(keyval);
      XSendEvent(xdisplay, message.xclient.window, False, NoEventMask, &message);
    }
  }
  XFlush(xdisplay);
}

} // namespace shell

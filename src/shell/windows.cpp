// The window records: windows by label, made and destroyed on the main
// thread, the window requests that any thread may hand over, and how windows
// close and the application quits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <gdk/gdkx.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/application_impl.h"
#include "shell/early_keys.h"
#include "shell/first_paint.h"
#include "shell/key_marker.h"
#include "shell/menu_bar.h"
#include "shell/placement.h"
#include "shell/resize_border.h"
#include "util/log.h"

namespace shell {

namespace {

// What a handler of one window's or view's signals needs to find its record.
struct WindowSignals {
  Application::Impl *impl;
  std::string label;
};

void free_window_signals(gpointer data, GClosure *) { delete static_cast<WindowSignals *>(data); }

void free_signals_data(gpointer data) { delete static_cast<WindowSignals *>(data); }

// How long a new window waits for its page to load before it shows anyway
// (a page whose files a development server holds back, say).
constexpr guint kShowLimitSeconds = 3;

void stop_show_limit(WindowRecord &record) {
  if (record.show_limit != 0) {
    g_source_remove(record.show_limit);
    record.show_limit = 0;
  }
}

gboolean on_show_limit(gpointer data) {
  auto *signals = static_cast<WindowSignals *>(data);
  if (std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label)) {
    record->show_limit = 0; // this source ends here
    if (record->show_pending) {
      util::log::get("shell")->warn(
          "the page of window {} has not loaded within {} s; showing the window", signals->label,
          kShowLimitSeconds);
      signals->impl->show_new_window(record, record->focus_on_show);
    }
  }
  return G_SOURCE_REMOVE;
}

void on_window_destroy(GtkWidget *, gpointer data) {
  auto *signals = static_cast<WindowSignals *>(data);
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  for (const auto &listener : signals->impl->gone_listeners)
    listener(signals->label);
  if (record)
    signals->impl->window_gone(record);
  else
    signals->impl->release(signals->label);
}

// The window manager's close, or the toolkit's on its behalf: true keeps the
// window while its page is asked.
gboolean on_window_delete(GtkWidget *, GdkEvent *, gpointer data) {
  auto *signals = static_cast<WindowSignals *>(data);
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  return record && signals->impl->ask_to_close(record) ? TRUE : FALSE;
}

// The page asked to close (window.close(), or the driver ending a session).
void on_view_close(WebKitWebView *, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void destroy_pixels(guchar *, gpointer) {}

// X server times wrap around after 49 days: later within half the range.
bool server_time_later(std::uint32_t time, std::uint32_t than) {
  return time != than && static_cast<std::uint32_t>(time - than) < 0x80000000U;
}

// The user's time for a new window given the focus, when a global
// shortcut's press is the user's latest input: the toolkit's own record of
// it (the last key press or click on one of the application's windows) does
// not hold that press. 0 when the toolkit's record is the latest; its own
// handling then stands.
std::uint32_t shortcut_user_time(const Application::Impl &impl, GtkWidget *window) {
  const std::uint32_t grabbed = impl.grabbed_input_time;
  GdkDisplay *display = gtk_widget_get_display(window);
  if (grabbed == 0 || !GDK_IS_X11_DISPLAY(display))
    return 0;
  const std::uint32_t seen = gdk_x11_display_get_user_time(display);
  return seen == 0 || server_time_later(grabbed, seen) ? grabbed : 0;
}

// Where `config` places a new window, moved into sight of the windows kept on
// top when it asks for that. Made before it, those are shown already, and
// GTK gives their frames.
std::pair<int, int> opening_place(Application::Impl &impl, GtkWidget *window,
                                  const WindowConfig &config) {
  const Rect wanted{static_cast<int>(*config.x), static_cast<int>(*config.y),
                    static_cast<int>(config.width), static_cast<int>(config.height)};
  if (!config.keep_in_sight || config.always_on_top)
    return {wanted.x, wanted.y};
  std::vector<GtkWidget *> on_top;
  {
    std::lock_guard lock(impl.windows_mutex);
    for (const auto &[label, record] : impl.windows)
      if (record->window != nullptr && record->always_on_top)
        on_top.push_back(record->window);
  }
  std::vector<Rect> above;
  for (GtkWidget *other : on_top) {
    Rect frame;
    gtk_window_get_position(GTK_WINDOW(other), &frame.x, &frame.y);
    gtk_window_get_size(GTK_WINDOW(other), &frame.width, &frame.height);
    above.push_back(frame);
  }
  GdkMonitor *monitor =
      gdk_display_get_monitor_at_point(gtk_widget_get_display(window), wanted.x, wanted.y);
  GdkRectangle work{0, 0, 0, 0};
  if (monitor != nullptr)
    gdk_monitor_get_workarea(monitor, &work);
  const Rect place = in_sight(wanted, above, Rect{work.x, work.y, work.width, work.height});
  if (place != wanted)
    util::log::get("shell")->info("window {} opens at {}, {}: windows kept on top would hide it",
                                  config.label, place.x, place.y);
  return {place.x, place.y};
}

// Run in the page of a window that asks before it closes, with `marker`, the
// number of the key marker sent behind the keys typed so far (0 when none
// could be sent). The page's function closes the window itself and answers
// false when it keeps it open; a page without one (still loading) lets it
// close at once.
constexpr const char *kCloseQuestion =
    "const ask = window.__norvane_close_request;\n"
    "return typeof ask === 'function' ? await ask(marker) : true;";

// Asked of a page while its close is under way: true while it is at work on
// it (waiting for its key marker, saving).
constexpr const char *kProgressQuestion = "const busy = window.__norvane_close_busy;\n"
                                          "return typeof busy === 'function' && busy() === true;";

// The host's progress checks that a page may go without a sign of work on
// its close, and that a page at work may take in all. Counted in the host's
// own turns, so that a host held back (a loaded machine, a stopped process)
// does not find its page's time gone when it runs again.
constexpr unsigned kAnswerChecks =
    static_cast<unsigned>(kCloseAnswerLimit / kCloseProgressInterval);
constexpr unsigned kBusyChecks = static_cast<unsigned>(kCloseBusyLimit / kCloseProgressInterval);

// One question to a page, for its answer or its time limit.
struct Question {
  Application::Impl *impl;
  std::shared_ptr<WindowRecord> record;
  unsigned number;

  // Whether the question is still the window's open one.
  [[nodiscard]] bool open() const {
    return record->asking != nullptr && record->question == number;
  }
};

void free_question(gpointer data) { delete static_cast<Question *>(data); }

// A page's answer to a question: the boolean it gave, if it gave one, and
// the error, if the call failed (cancelled with its question, a page gone).
struct PageAnswer {
  std::optional<bool> value;
  std::string error;
};

PageAnswer page_answer(GObject *source, GAsyncResult *result) {
  PageAnswer answer;
  GError *error = nullptr;
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value != nullptr) {
    if (jsc_value_is_boolean(value))
      answer.value = jsc_value_to_boolean(value) == TRUE;
    g_object_unref(value);
  }
  if (error != nullptr) {
    answer.error = error->message;
    g_error_free(error);
  }
  return answer;
}

void on_close_answer(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question *>(data));
  const PageAnswer answer = page_answer(source, result);
  if (!question->open())
    return;
  if (!answer.error.empty())
    util::log::get("shell")->warn("the page of window {} failed to answer its close: {}",
                                  question->record->label, answer.error);
  question->impl->close_answered(question->record, answer.value == false);
}

void on_progress_answer(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question *>(data));
  const bool busy = page_answer(source, result).value == true;
  if (!question->open())
    return;
  WindowRecord &record = *question->record;
  record.progress_asked = false;
  if (busy)
    record.quiet_checks = 0;
}

// Runs while a page is asked: closes the window once the page has gone too
// long without a sign of work, and otherwise asks it again whether it works.
gboolean on_progress_check(gpointer data) {
  auto *question = static_cast<Question *>(data);
  WindowRecord &record = *question->record;
  record.checks += 1;
  record.quiet_checks += 1;
  const bool silent = record.quiet_checks >= kAnswerChecks;
  if (silent || record.checks >= kBusyChecks) {
    record.progress_check = 0; // this source ends here
    if (silent)
      util::log::get("shell")->warn("the page of window {} did not answer its close within {} ms; "
                                    "closing it",
                                    record.label, kCloseAnswerLimit.count());
    else
      util::log::get("shell")->warn("the page of window {} was still at work on its close after "
                                    "{} ms; closing it",
                                    record.label, kCloseBusyLimit.count());
    question->impl->close_answered(question->record, false);
    return G_SOURCE_REMOVE;
  }
  if (!record.progress_asked && record.view != nullptr) {
    record.progress_asked = true;
    webkit_web_view_call_async_javascript_function(
        record.view, kProgressQuestion, -1, nullptr, nullptr, nullptr, record.asking,
        &on_progress_answer, new Question{question->impl, question->record, question->number});
  }
  return G_SOURCE_CONTINUE;
}

// Ends the window's open question, if any: a later answer is ignored.
void stop_asking(WindowRecord &record) {
  if (record.progress_check != 0) {
    g_source_remove(record.progress_check);
    record.progress_check = 0;
  }
  if (record.asking != nullptr) {
    g_cancellable_cancel(record.asking);
    g_object_unref(record.asking);
    record.asking = nullptr;
  }
  record.progress_asked = false;
}

// A new document is committed: its page is alive, after a fault too, and
// counts its markers from nought.
void on_view_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
  auto *signals = static_cast<WindowSignals *>(data);
  std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label);
  if (!record)
    return;
  if (event == WEBKIT_LOAD_COMMITTED) {
    record->page_dead = false;
    reset_key_markers(*record);
  } else if (event == WEBKIT_LOAD_FINISHED && record->show_pending) {
    // A failed load finishes too, on its error page.
    signals->impl->show_new_window(record, record->focus_on_show);
  }
}

gboolean on_view_process_ended(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto *signals = static_cast<WindowSignals *>(data);
  if (std::shared_ptr<WindowRecord> record = signals->impl->find(signals->label)) {
    // No page is left to say it is ready, nor to finish its load.
    if (record->window != nullptr)
      release_early_keys(record->window);
    if (record->show_pending)
      signals->impl->show_new_window(record, record->focus_on_show);
    signals->impl->page_process_ended(record, reason);
  }
  return FALSE;
}

} // namespace

GdkPixbuf *icon_pixbuf(const Icon &icon) {
  if (icon.rgba.empty() || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return nullptr;
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                  static_cast<int>(icon.width), static_cast<int>(icon.height),
                                  static_cast<int>(icon.width * 4), &destroy_pixels, nullptr);
}

std::shared_ptr<WindowRecord> Application::Impl::find(std::string_view label) const {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

util::Result<std::shared_ptr<WindowRecord>> Application::Impl::reserve(std::string_view label) {
  if (!valid_window_label(label))
    return util::fail("window label \"" + std::string(label) +
                      "\" is not allowed: use letters, digits, '-', '/', ':' and '_'");
  std::lock_guard lock(windows_mutex);
  if (windows.contains(label))
    return util::fail("a window with the label \"" + std::string(label) + "\" already exists");
  auto record = std::make_shared<WindowRecord>();
  record->label = std::string(label);
  windows.emplace(record->label, record);
  return record;
}

void Application::Impl::release(std::string_view label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    windows.erase(std::string(label));
    last = windows.empty();
  }
  // The process ends with its last window.
  if (last)
    end_loop();
}

WebKitWebView *Application::Impl::any_view() const {
  std::lock_guard lock(windows_mutex);
  if (auto it = windows.find("main"); it != windows.end() && it->second->view)
    return it->second->view;
  for (const auto &[label, record] : windows)
    if (record->view)
      return record->view;
  return nullptr;
}

void present_to_user(GtkWindow *window) {
  // A time of the server's own, later than any the window manager has seen:
  // it takes the request as the user's and raises the window.
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window));
  gtk_window_present_with_time(window, gdk != nullptr && GDK_IS_X11_WINDOW(gdk)
                                           ? gdk_x11_get_server_time(gdk)
                                           : GDK_CURRENT_TIME);
}

namespace {

// A delete event, as the window manager's close sends it, to a window that
// is still there.
gboolean send_close_request(gpointer data) {
  auto *object = static_cast<GObject *>(g_weak_ref_get(static_cast<GWeakRef *>(data)));
  if (object == nullptr)
    return G_SOURCE_REMOVE;
  // Destroyed already, though something still holds a reference.
  if (GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(object)); gdk != nullptr) {
    GdkEvent *event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gdk));
    event->any.send_event = TRUE;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_object_unref(object);
  return G_SOURCE_REMOVE;
}

void free_close_request(gpointer data) {
  auto *ref = static_cast<GWeakRef *>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

} // namespace

void request_close(GtkWindow *window) {
  // Not yet shown: as gtk_window_close, nothing to close.
  if (!gtk_widget_get_realized(GTK_WIDGET(window)))
    return;
  auto *ref = new GWeakRef;
  g_weak_ref_init(ref, window);
  g_idle_add_full(G_PRIORITY_DEFAULT, &send_close_request, ref, &free_close_request);
}

void Application::Impl::present_library() {
  // An application on its way out (a failed start showing its error) makes
  // no new window.
  if (quitting)
    return;
  std::shared_ptr<WindowRecord> record = find("main");
  if (record && record->window) {
    present_to_user(GTK_WINDOW(record->window));
    return;
  }
  if (record)
    return; // on its way
  for (const WindowConfig &config : context.settings.windows) {
    if (config.label != "main")
      continue;
    auto reserved = reserve(config.label);
    if (reserved)
      make_window(*reserved, config);
  }
}

void Application::Impl::quit() {
  if (quitting)
    return;
  if (!quit_requested) {
    quit_requested = true;
    util::log::get("shell")->info("quitting");
  }
  ask_for_quit();
  go_on_quitting();
}

void Application::Impl::end_loop() {
  if (quitting)
    return;
  quitting = true;
  gtk_main_quit();
}

void Application::Impl::ask_for_quit() {
  std::vector<std::shared_ptr<WindowRecord>> asked;
  {
    std::lock_guard lock(windows_mutex);
    for (const auto &[label, record] : windows)
      if (record->window != nullptr && record->ask_before_close && !record->let_go &&
          !quit_waits.contains(label))
        asked.push_back(record);
  }
  // All are waited for before the first is asked: a window that goes at once
  // must not end the quit while the others are still to be asked.
  for (const auto &record : asked) {
    quit_waits.insert(record->label);
    quit_refusals.erase(record->label);
  }
  for (const auto &record : asked)
    if (!ask_to_close(record))
      let_close(record);
}

void Application::Impl::go_on_quitting() {
  if (!quit_requested || quitting || !quit_waits.empty())
    return;
  if (!quit_refusals.empty()) {
    // Their pages could not save: the user still has the text, and the
    // application stays to keep it.
    quit_requested = false;
    util::log::get("shell")->info("quit stopped: {} window(s) kept open by their pages",
                                  quit_refusals.size());
    return;
  }
  // Windows made while the others were asked.
  ask_for_quit();
  if (!quit_waits.empty())
    return;
  std::vector<GtkWidget *> made;
  {
    std::lock_guard lock(windows_mutex);
    for (const auto &[label, record] : windows)
      if (record->window != nullptr)
        made.push_back(record->window);
  }
  // The loop is told first, so that the windows going now start no further
  // step of the quit; windows still being made do not keep it going.
  end_loop();
  for (GtkWidget *window : made)
    gtk_widget_destroy(window);
}

bool Application::Impl::ask_to_close(const std::shared_ptr<WindowRecord> &record) {
  if (!record->ask_before_close || record->let_go || record->view == nullptr)
    return false;
  // A page whose process has ended, until it is back, has nothing to save.
  if (record->page_dead)
    return false;
  if (record->asking != nullptr)
    return true; // asked already; its answer or time limit decides
  if (!shows_own_page(record->label))
    return false;
  record->question += 1;
  record->asking = g_cancellable_new();
  record->checks = 0;
  record->quiet_checks = 0;
  record->progress_check = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kCloseProgressInterval.count()), &on_progress_check,
      new Question{this, record, record->question}, &free_question);
  const std::uint64_t marker = send_key_marker(record);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "marker",
                        g_variant_new_double(static_cast<double>(marker)));
  // The call returns at once; a hung page never answers, and the progress
  // check closes its window.
  webkit_web_view_call_async_javascript_function(
      record->view, kCloseQuestion, -1, g_variant_builder_end(&arguments), nullptr, nullptr,
      record->asking, &on_close_answer, new Question{this, record, record->question});
  util::log::get("shell")->info("asked the page of window {} to close it, behind key marker {}",
                                record->label, marker);
  return true;
}

void Application::Impl::let_close(const std::shared_ptr<WindowRecord> &record) {
  record->let_go = true;
  if (record->window != nullptr)
    gtk_widget_destroy(record->window);
}

void Application::Impl::close_answered(const std::shared_ptr<WindowRecord> &record,
                                       bool keep_open) {
  stop_asking(*record);
  if (!keep_open) {
    let_close(record);
    return;
  }
  util::log::get("shell")->info("window {} stays open: its page did not close it", record->label);
  if (quit_waits.erase(record->label) != 0) {
    quit_refusals.insert(record->label);
    go_on_quitting();
  }
}

void Application::Impl::window_gone(const std::shared_ptr<WindowRecord> &record) {
  stop_asking(*record);
  stop_marker_wait(*record);
  stop_show_limit(*record);
  {
    std::lock_guard lock(windows_mutex);
    record->window = nullptr;
    record->view = nullptr;
  }
  release(record->label);
  const bool waited = quit_waits.erase(record->label) != 0;
  quit_refusals.erase(record->label);
  if (waited)
    go_on_quitting();
}

bool Application::Impl::shows_own_page(std::string_view label) const {
  auto record = find(label);
  const char *uri = record && record->view ? webkit_web_view_get_uri(record->view) : nullptr;
  return uri != nullptr && pages.own(uri);
}

void Application::Impl::make_window(const std::shared_ptr<WindowRecord> &record,
                                    const WindowConfig &config) {
  WebKitWebContext *web = ensure_web_context();
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width > 0 || config.min_height > 0) {
    // Told to the window manager, and kept by GTK in the resizes it asks
    // for (a page's request); the resize border keeps it too.
    GdkGeometry least{};
    least.min_width = static_cast<int>(std::ceil(config.min_width));
    least.min_height = static_cast<int>(std::ceil(config.min_height));
    gtk_window_set_geometry_hints(gw, nullptr, &least, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_position(gw, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (config.x && config.y) {
    const auto [x, y] = opening_place(*this, window, config);
    gtk_window_move(gw, x, y);
  }
  if (!config.focus)
    gtk_window_set_focus_on_map(gw, FALSE);

  if (GdkPixbuf *pixbuf = icon_pixbuf(context.settings.icon)) {
    gtk_window_set_icon(gw, pixbuf);
    g_object_unref(pixbuf);
  }

  if (config.transparent) {
    // Without a compositor the clear parts show black; that is expected.
    if (GdkVisual *visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  // One content manager per view, so that each page's calls carry the label
  // of the window they came from.
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  connect_page_calls(*this, content, record->label);
  if (config.ask_before_close)
    add_key_marker_catcher(*this, content, record->label);

  // The pages are flat documents: GL compositing buys them nothing and costs
  // each window tens of megabytes in the shared web process. Given at
  // construction: changing the policy of a live view brings its process down.
  WebKitSettings *view_settings = webkit_settings_new_with_settings(
      "enable-javascript", config.javascript ? TRUE : FALSE, "hardware-acceleration-policy",
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

  // Later windows join the first one's web process; they inherit its
  // automation flag, which may not be given again with a related view.
  WebKitWebView *related = any_view();
  GtkWidget *view_widget =
      related != nullptr ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", content, "settings",
                                                   view_settings, nullptr))
                         : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                                   "user-content-manager", content, "settings",
                                                   view_settings, "is-controlled-by-automation",
                                                   automation ? TRUE : FALSE, nullptr));
  g_object_unref(view_settings);
  g_object_unref(content);
  WebKitWebView *view = WEBKIT_WEB_VIEW(view_widget);

  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  // Handlers that find the window's record by its label, each with its own copy.
  const auto connect_to_record = [&](gpointer instance, const char *signal, GCallback handler) {
    g_signal_connect_data(instance, signal, handler, new WindowSignals{this, record->label},
                          &free_window_signals, GConnectFlags{});
  };
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  if (config.hold_early_keys)
    hold_early_keys(window);
  if (config.ask_before_close) {
    connect_key_marker(*this, window, record->label);
    connect_focus_hold(*this, view, record->label);
  }
  keep_on_own_pages(view, pages);
  connect_to_record(view, "load-changed", G_CALLBACK(on_view_load_changed));
  connect_to_record(view, "web-process-terminated", G_CALLBACK(on_view_process_ended));
  connect_to_record(window, "destroy", G_CALLBACK(on_window_destroy));
  connect_to_record(window, "delete-event", G_CALLBACK(on_window_delete));
  if (config.menu_bar) {
    // The bar sits above the page, which keeps the content size asked for.
    GtkWidget *bar = make_menu_bar(*this, gw, view);
    int bar_height = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    gtk_window_set_default_size(gw, static_cast<int>(config.width),
                                static_cast<int>(config.height) + bar_height);
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view_widget);
  }
  if (!config.decorations && config.resizable)
    add_resize_border(gw, static_cast<int>(std::ceil(config.min_width)),
                      static_cast<int>(std::ceil(config.min_height)));
  {
    std::lock_guard lock(windows_mutex);
    record->window = window;
    record->view = view;
  }
  record->ask_before_close = config.ask_before_close;
  record->page = config.page;
  record->always_on_top = config.always_on_top;

  if (record->label == "main" && first_paint_requested())
    report_first_paint(window, view);
  for (const auto &listener : made_listeners)
    listener(record->label, NativeWindow{gw, view});
  webkit_web_view_load_uri(view, pages.url(config.page).c_str());
  if (config.maximized)
    gtk_window_maximize(gw);
  if (config.fullscreen)
    gtk_window_fullscreen(gw);
  if (config.visible && config.show_once_loaded) {
    record->show_pending = true;
    record->focus_on_show = config.focus;
    record->show_limit =
        g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, kShowLimitSeconds, &on_show_limit,
                                   new WindowSignals{this, record->label}, &free_signals_data);
  } else if (config.visible) {
    show_new_window(record, config.focus);
  }
  util::log::get("shell")->debug("window {} created", record->label);
}

void Application::Impl::show_new_window(const std::shared_ptr<WindowRecord> &record, bool focus) {
  record->show_pending = false;
  stop_show_limit(*record);
  GtkWidget *window = record->window;
  if (window == nullptr)
    return;
  GtkWindow *gw = GTK_WINDOW(window);
  // Set before the window maps: the window manager decides on the focus of
  // a new window by it.
  const std::uint32_t user_time = focus ? shortcut_user_time(*this, window) : 0;
  if (GdkDisplay *display = gtk_widget_get_display(window); focus && GDK_IS_X11_DISPLAY(display))
    util::log::get("shell")->debug(
        "window {} maps with the user time {} (a shortcut's press at {}, the toolkit's latest "
        "input at {})",
        record->label, user_time, grabbed_input_time, gdk_x11_display_get_user_time(display));
  if (user_time != 0) {
    gtk_widget_realize(window);
    gdk_x11_window_set_user_time(gtk_widget_get_window(window), user_time);
  }
  gtk_widget_show_all(window);
  if (focus) {
    if (user_time != 0)
      gtk_window_present_with_time(gw, user_time);
    else
      gtk_window_present(gw);
    if (record->view != nullptr)
      gtk_widget_grab_focus(GTK_WIDGET(record->view));
  }
}

// ---- Window requests

bool Application::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> Application::window_labels() const {
  std::lock_guard lock(impl_->windows_mutex);
  std::vector<std::string> labels;
  for (const auto &[label, record] : impl_->windows)
    labels.push_back(label);
  return labels;
}

util::Result<void> Application::create_window(WindowConfig config) {
  std::shared_ptr<WindowRecord> record = TRY(impl_->reserve(config.label));
  Impl *impl = impl_.get();
  util::Result<void> posted = impl_->post(
      [impl, record, config = std::move(config)] { impl->make_window(record, config); });
  if (!posted) {
    std::lock_guard lock(impl_->windows_mutex);
    impl_->windows.erase(record->label);
  }
  return posted;
}

namespace {

// Runs `work` with the window's toolkit object on the main thread; a window
// gone by then is left alone.
util::Result<void> with_window(Application::Impl &impl, std::string_view label,
                               std::function<void(GtkWindow *)> work) {
  Application::Impl *p = &impl;
  return impl.post([p, label = std::string(label), work = std::move(work)] {
    if (auto record = p->find(label); record && record->window)
      work(GTK_WINDOW(record->window));
  });
}

} // namespace

util::Result<void> Application::set_always_on_top(std::string_view label, bool on_top) {
  Impl *impl = impl_.get();
  return impl_->post([impl, label = std::string(label), on_top] {
    if (auto record = impl->find(label); record && record->window) {
      record->always_on_top = on_top;
      gtk_window_set_keep_above(GTK_WINDOW(record->window), on_top);
    }
  });
}

util::Result<void> Application::focus_window(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow *w) { gtk_window_present(w); });
}

util::Result<void> Application::close_window(std::string_view label) {
  Impl *impl = impl_.get();
  return impl_->post([impl, label = std::string(label)] {
    std::shared_ptr<WindowRecord> record = impl->find(label);
    if (!record || record->window == nullptr)
      return;
    // Not shown yet (its page still loading): nobody has seen or typed into
    // it, and a close request would find nothing to close, leaving the
    // window to show once its page has loaded.
    if (!gtk_widget_get_realized(record->window)) {
      impl->let_close(record);
      return;
    }
    record->let_go = true;
    request_close(GTK_WINDOW(record->window));
  });
}

namespace {

// Writing the payload out takes a call per level: a page's payload comes
// bounded in depth by the bridge (parse_call), the host's own are shallow.
std::string dispatch_script(const std::string &event, const nlohmann::ordered_json &payload) {
  const nlohmann::json name = event;
  return "if (typeof window.__norvane_dispatch === 'function') window.__norvane_dispatch(" +
         name.dump() + ", " + payload.dump() + ");";
}

} // namespace

util::Result<void> Application::emit(std::string event, nlohmann::ordered_json payload) {
  Impl *impl = impl_.get();
  return impl_->post([impl, script = dispatch_script(event, payload)] {
    std::vector<WebKitWebView *> views;
    {
      std::lock_guard lock(impl->windows_mutex);
      for (const auto &[label, record] : impl->windows)
        if (record->view)
          views.push_back(record->view);
    }
    for (WebKitWebView *view : views)
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

util::Result<void> Application::emit_to(std::string label, std::string event,
                                        nlohmann::ordered_json payload) {
  Impl *impl = impl_.get();
  return impl_->post([impl, label = std::move(label), script = dispatch_script(event, payload)] {
    if (auto record = impl->find(label); record && record->view)
      webkit_web_view_evaluate_javascript(record->view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
}

std::optional<NativeWindow> native_window(Application &app, std::string_view label) {
  auto record = app.impl().find(label);
  if (!record || !record->window)
    return std::nullopt;
  return NativeWindow{GTK_WINDOW(record->window), record->view};
}

std::uint64_t send_key_marker(Application &app, std::string_view label) {
  auto record = app.impl().find(label);
  return record ? app.impl().send_key_marker(record) : 0;
}

void note_user_input(Application &app, std::uint32_t time) {
  std::uint32_t &last = app.impl().grabbed_input_time;
  if (last == 0 || server_time_later(time, last))
    last = time;
}

std::uint64_t end_composition(Application &app, std::string_view label) {
  auto record = app.impl().find(label);
  return record ? app.impl().end_composition(record) : 0;
}

void on_window_made(Application &app, WindowMadeListener listener) {
  app.impl().made_listeners.push_back(std::move(listener));
}

void on_window_gone(Application &app, WindowGoneListener listener) {
  app.impl().gone_listeners.push_back(std::move(listener));
}

bool valid_window_label(std::string_view label) {
  if (label.empty())
    return false;
  for (char c : label)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
          c == '_'))
      return false;
  return true;
}

} // namespace shell

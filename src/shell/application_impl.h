#pragma once

// The application's inner state, shared by the files of the shell that make
// it up: the window records (windows.cpp), the web context and the serving of
// the application's scheme (web_context.cpp), the page calls
// (page_calls.cpp), automation (automation.cpp) and the library window's
// menu bar (menu_bar.cpp). Only files under src/shell/ include this.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/native.h"
#include "shell/page_source.h"
#include "shell/single_instance.h"

namespace shell {

// The application's own scheme, which serves the embedded pages.
inline constexpr const char *kScheme = "app";

// Work handed to the main thread from any thread. Shared with what may
// outlive the application (the replies of page calls, held by command tasks),
// so that work handed over after the event loop has ended is refused, and
// work still waiting in the toolkit's queue then is never run.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
  util::Result<void> post(std::function<void()> work) {
    if (!open_.load())
      return util::fail("the event loop is not running");
    g_idle_add_full(G_PRIORITY_DEFAULT, &run_if_open,
                    new Posted{shared_from_this(), std::move(work)}, &discard);
    return {};
  }

  // Main thread, once the event loop has ended.
  void close() { open_.store(false); }

private:
  struct Posted {
    std::shared_ptr<MainQueue> queue;
    std::function<void()> work;
  };

  static gboolean run_if_open(gpointer data) {
    auto *posted = static_cast<Posted *>(data);
    if (posted->queue->open_.load())
      posted->work();
    return G_SOURCE_REMOVE;
  }
  static void discard(gpointer data) { delete static_cast<Posted *>(data); }

  std::atomic<bool> open_{true};
};

// A window by label. `window` and `view` stay null while its creation waits
// for the main thread, and are null again once the window is destroyed.
struct WindowRecord {
  std::string label;
  GtkWidget *window = nullptr;
  WebKitWebView *view = nullptr;
  // The rest is the main thread's. A close from outside asks the page first
  // (WindowConfig::ask_before_close), unless the window has been let go.
  bool ask_before_close = false;
  bool let_go = false;
  // While the page is asked: the question's number (answers to an earlier
  // one are ignored), its cancellation, the repeating check of its progress,
  // the checks made since it was asked and since its last sign of work, and
  // whether a progress question is on its way.
  unsigned question = 0;
  GCancellable *asking = nullptr;
  guint progress_check = 0;
  unsigned checks = 0;
  unsigned quiet_checks = 0;
  bool progress_asked = false;
  // Asked to stay above other windows (made so, or set_always_on_top since).
  bool always_on_top = false;
  // Key markers numbered for the window's document (its page counts them
  // from its start) and those of them sent so far; the wait of a marker held
  // back until the window has the keyboard again (key_marker.cpp), and
  // whether a grab outlasted such a wait: it holds no further marker back
  // until the window has the keyboard again.
  std::uint64_t markers_sent = 0;
  std::uint64_t markers_dispatched = 0;
  guint marker_wait = 0;
  bool grab_outlasted_wait = false;
  // The markers' key presses, numbered for the window's whole life: those
  // sent so far, the last of them sent before its document was committed
  // (which no later document takes), and the latest handed to its view, each
  // with the modifier bits it was handed with.
  std::uint32_t marker_presses = 0;
  std::uint32_t presses_before_page = 0;
  std::map<std::uint32_t, guint> presses_handed;
  // A loss of the keyboard that the view has not been told of yet (held
  // until the page has taken the keys typed before it), the number of that
  // wait, and whether a focus change of the host's own goes to the view now.
  bool focus_out_held = false;
  unsigned focus_hold = 0;
  bool focus_change_passing = false;
  // Mouse buttons pressed and let go in the view during a composition, held
  // until the keys typed before them are in and the composition has ended;
  // set while they are handed on.
  std::vector<GdkEvent *> clicks_held;
  bool clicks_passing = false;
  // The page the window was made with (WindowConfig::page), loaded again when
  // its web process has ended; and whether it has, until the page is back.
  std::string page;
  bool page_dead = false;
  // A window made visible that waits for its page to load before it maps,
  // whether it takes the focus then, and the limit of that wait.
  bool show_pending = false;
  bool focus_on_show = false;
  guint show_limit = 0;
};

// A page call waiting for its answer (page_calls.cpp).
struct PendingCall;
void forget(PendingCall *call);

struct Application::Impl {
  Application *self = nullptr;
  Context context;
  PageSource pages = PageSource::embedded();
  Router router;
  SetupStep setup;
  std::vector<std::unique_ptr<Plugin>> plugins;
  bool automation = false;
  std::thread::id main_thread = std::this_thread::get_id();
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  // Page calls not answered yet. Main thread only.
  std::set<PendingCall *> unanswered;
  WebKitWebContext *web_context = nullptr; // made with the first window
  std::vector<WindowMadeListener> made_listeners;
  std::vector<WindowGoneListener> gone_listeners;
  // This process's claim on its store, held until the application goes, so
  // that no later start opens the store while this one is still ending.
  std::unique_ptr<SingleInstance> instance;
  // Set once the loop has been told to end. Main thread only.
  bool quitting = false;
  // A quit waiting for the pages it asked to close their windows: the labels
  // still asked, and those whose page kept its window open. Main thread only.
  bool quit_requested = false;
  std::set<std::string, std::less<>> quit_waits;
  std::set<std::string, std::less<>> quit_refusals;
  // The ends of the windows' web process within the span that counts, as
  // monotonic times, and the cause of the last; the pending load of the pages
  // it took; and whether the application gave up on them. Main thread only.
  std::deque<gint64> process_ends;
  std::string last_end_cause;
  guint recovery = 0;
  bool pages_given_up = false;
  // The X server time of the last key press that came through a global
  // shortcut's grab (note_user_input), or 0. Main thread only.
  std::uint32_t grabbed_input_time = 0;
  // What run() returns.
  int exit_status = 0;

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows;

  ~Impl() {
    // Calls whose answer never came (their tasks were still running or were
    // dropped when the loop ended) belong to pages gone with their windows.
    for (PendingCall *call : unanswered)
      forget(call);
  }

  util::Result<void> post(std::function<void()> work) { return queue->post(std::move(work)); }

  // ---- windows.cpp
  [[nodiscard]] std::shared_ptr<WindowRecord> find(std::string_view label) const;
  // Creation in two steps: the label is taken at once, on any thread; the
  // toolkit objects follow on the main thread.
  util::Result<std::shared_ptr<WindowRecord>> reserve(std::string_view label);
  void release(std::string_view label);
  [[nodiscard]] WebKitWebView *any_view() const;
  [[nodiscard]] bool shows_own_page(std::string_view label) const;
  void make_window(const std::shared_ptr<WindowRecord> &record, const WindowConfig &config);
  // Maps a new window made visible, giving it the focus if `focus`.
  void show_new_window(const std::shared_ptr<WindowRecord> &record, bool focus);
  // Brings the library window to the front, making it again if it was
  // closed. Main thread.
  void present_library();
  // Asks the pages of the windows that ask before they close, then, once all
  // of those have gone, closes the others and ends the event loop; a window
  // kept open by its page stops the quit. Main thread.
  void quit();
  // A close from outside: true when the window stays for now, because its
  // page is being asked. Main thread.
  bool ask_to_close(const std::shared_ptr<WindowRecord> &record);
  // Sends a key marker behind the keys typed into the window so far; its
  // number, or 0 when none can be sent. Main thread.
  std::uint64_t send_key_marker(const std::shared_ptr<WindowRecord> &record);
  // Has the window's input method give the composition in progress as it
  // does when the view loses the keyboard, then sends a key marker behind it;
  // the marker's number, or 0 when none can be sent. Main thread.
  std::uint64_t end_composition(const std::shared_ptr<WindowRecord> &record);
  // Sends the markers numbered but not sent yet. Main thread.
  void dispatch_markers(const std::shared_ptr<WindowRecord> &record);
  // Destroys the window without asking its page. Main thread.
  void let_close(const std::shared_ptr<WindowRecord> &record);
  // The page answered, or its time ran out. Main thread.
  void close_answered(const std::shared_ptr<WindowRecord> &record, bool keep_open);
  // The window has been destroyed. Main thread.
  void window_gone(const std::shared_ptr<WindowRecord> &record);
  // Tells the event loop to end, once. Main thread.
  void end_loop();
  // Asks the windows that no quit has asked yet; then, when no page is left
  // to answer, ends the quit. Main thread.
  void ask_for_quit();
  void go_on_quitting();

  // ---- page_recovery.cpp
  // The web process of the window's page has ended. Main thread.
  void page_process_ended(const std::shared_ptr<WindowRecord> &record,
                          WebKitWebProcessTerminationReason reason);
  // Loads the pages whose process ended again, or ends the application when
  // it has ended too often. Main thread.
  void recover_pages();
  void give_up_on_pages();

  // ---- web_context.cpp
  WebKitWebContext *ensure_web_context();
  void serve_scheme(WebKitURISchemeRequest *request);
};

// windows.cpp: shows `window` and gives it the focus as the user's own request
// would, so that the window manager raises it, from the task list too. Main
// thread.
void present_to_user(GtkWindow *window);

// windows.cpp: asks `window` to close as its close control would, on the
// loop's next turn. Unlike gtk_window_close, which keeps only the last of
// several requests and leaves the others to reach the window after it has
// gone (a close button pressed twice), each request looks for the window
// again when it runs. Main thread.
void request_close(GtkWindow *window);

// windows.cpp: the picture of `icon` (a new reference), or null when it has
// none. It points into the icon's bytes, which live as long as the process.
[[nodiscard]] GdkPixbuf *icon_pixbuf(const Icon &icon);

// page_calls.cpp: lets the page of window `label` call the host through
// `content`.
void connect_page_calls(Application::Impl &impl, WebKitUserContentManager *content,
                        const std::string &label);

// automation.cpp: lets WebKitWebDriver drive the windows of `web`.
void allow_automation(Application::Impl &impl, WebKitWebContext *web);

// application.cpp: the error that ends a running application, written to the
// log and to standard error and shown in a dialog as the fatal start-up error
// is; returns once the dialog is closed. Main thread.
void report_fatal_error(std::string_view message);

// navigation_policy.cpp: keeps `view` on the application's own pages.
void keep_on_own_pages(WebKitWebView *view, const PageSource &pages);

} // namespace shell

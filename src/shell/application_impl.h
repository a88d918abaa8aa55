#pragma once

// The application's inner state, shared by the files of the shell that make
// it up: the window records (windows.cpp), the web context and the serving of
// the application's scheme (web_context.cpp), the page calls
// (page_calls.cpp), automation (automation.cpp) and the library window's
// menu bar (menu_bar.cpp). Only files under src/shell/ include this.
#include <atomic>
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
// for the main thread.
struct WindowRecord {
  std::string label;
  GtkWidget *window = nullptr;
  WebKitWebView *view = nullptr;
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
  // Brings the library window to the front, making it again if it was
  // closed. Main thread.
  void present_library();
  // Ends the event loop as closing every window does. Main thread.
  void quit();
  // Tells the event loop to end, once. Main thread.
  void end_loop();

  // ---- web_context.cpp
  WebKitWebContext *ensure_web_context();
  void serve_scheme(WebKitURISchemeRequest *request);
};

// windows.cpp: the picture of `icon` (a new reference), or null when it has
// none. It points into the icon's bytes, which live as long as the process.
[[nodiscard]] GdkPixbuf *icon_pixbuf(const Icon &icon);

// page_calls.cpp: lets the page of window `label` call the host through
// `content`.
void connect_page_calls(Application::Impl &impl, WebKitUserContentManager *content,
                        const std::string &label);

// automation.cpp: lets WebKitWebDriver drive the windows of `web`.
void allow_automation(Application::Impl &impl, WebKitWebContext *web);

// navigation_policy.cpp: keeps `view` on the application's own pages.
void keep_on_own_pages(WebKitWebView *view, const PageSource &pages);

} // namespace shell

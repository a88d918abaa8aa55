#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/settings.h"
#include "util/error.h"

namespace shell {

class Application;

// Everything built into the executable that the shell needs: the settings
// with the declared windows, the embedded pages and the permission set of the
// built-in operations.
struct Context {
  Settings settings;
  AssetTable assets;
  PermissionCheck permissions;
};

// Runs once, on the main thread, after the declared windows are created and
// before any page call is served. An error ends the process.
using SetupStep = std::function<util::Result<void>(Application &app)>;

// A group of built-in operations (clipboard, shortcuts, ...).
class Plugin {
public:
  virtual ~Plugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Called once on the main thread, before any window exists; registers the
  // plugin's operations with `app.router()`.
  [[nodiscard]] virtual util::Result<void> install(Application &app) = 0;
};

class Builder {
public:
  Builder &plugin(std::unique_ptr<Plugin> plugin);
  Builder &invoke_handler(CommandHandler handler);
  Builder &setup(SetupStep step);
  // Lets WebKitWebDriver drive the windows; off unless asked for.
  Builder &automation(bool enabled);

  // Opens the display (X11 only: windows must be placeable) and installs the
  // plugins. Must be called on the thread that will run the event loop.
  [[nodiscard]] util::Result<std::unique_ptr<Application>> build(Context context);

private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler handler_;
  SetupStep setup_;
  bool automation_ = false;
};

// How long a page asked to close its window (WindowConfig::ask_before_close)
// may go without a sign that it is at work on the close: a page that does not
// answer (hung, still loading, in error) has its window closed without it.
inline constexpr std::chrono::milliseconds kCloseAnswerLimit{4000};
// How long a page that keeps answering that it is at work (still waiting for
// the keys typed before the close, or still saving) may take in all.
inline constexpr std::chrono::milliseconds kCloseBusyLimit{30000};
// How often the host asks such a page whether it is still at work. Both
// limits are counted in these checks, the host's own turns, so that a host
// held back does not find the time gone when it runs again.
inline constexpr std::chrono::milliseconds kCloseProgressInterval{250};

// Windows close, and the application quits, as follows. A window made with
// `ask_before_close` is not closed at once by the window manager's close or
// by a quit: its page is asked, through window.__norvane_close_request(marker),
// and closes the window itself once it has saved (shell:window.close).
// `marker` numbers a key marker that the host sent into the window's own
// stream of key events just before, behind every key typed so far: the page
// takes it before it saves, so that keys still on their way (in an input
// method, in the view's queue) are not lost, however slowly it runs. An answer
// of false keeps the window open (its save failed); no function or any other
// answer closes it. While it works, the page answers
// window.__norvane_close_busy() with true; no such answer within
// kCloseAnswerLimit, or no answer at all within kCloseBusyLimit, closes the
// window without it. A quit (the menu's Quit, SIGTERM, SIGINT) asks every
// such window, and ends the loop once all of them have gone; when one stays
// open the application keeps running, with its library window.
class Application {
public:
  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);
  ~Application();
  Application(const Application &) = delete;
  Application &operator=(const Application &) = delete;

  // Creates the declared windows, runs the setup step, then runs the event
  // loop until the last window has closed or a quit has ended it (SIGTERM
  // and SIGINT quit as the menu's Quit does). Returns the exit status: 0, or
  // kFatalStatus when the windows' web process kept ending (each of its ends
  // before that loads the pages again, in the same windows). When
  // another process of this user runs on the same data directory, this one
  // only tells it to show its library window and returns 0 at once: no
  // window, no setup step.
  int run();

  [[nodiscard]] const Settings &settings() const;
  [[nodiscard]] const AssetTable &assets() const;
  [[nodiscard]] Router &router();
  [[nodiscard]] bool automation() const;
  [[nodiscard]] util::Result<std::filesystem::path> app_data_dir() const;

  // Window requests: callable from any thread. Each is handed to the main
  // thread and returns at once; it fails only when it cannot be handed over
  // (the event loop has ended) or, for creation, when the label is not
  // allowed or is taken.
  [[nodiscard]] bool has_window(std::string_view label) const;
  [[nodiscard]] std::vector<std::string> window_labels() const;
  [[nodiscard]] util::Result<void> create_window(WindowConfig config);
  [[nodiscard]] util::Result<void> set_always_on_top(std::string_view label, bool on_top);
  [[nodiscard]] util::Result<void> focus_window(std::string_view label);
  // Closes the window without asking its page first: for the page's own
  // close, and for a window whose note is gone.
  [[nodiscard]] util::Result<void> close_window(std::string_view label);
  // Runs window.__norvane_dispatch(event, payload) in every window's page, or
  // in the one window `label`.
  [[nodiscard]] util::Result<void> emit(std::string event, nlohmann::ordered_json payload);
  [[nodiscard]] util::Result<void> emit_to(std::string label, std::string event,
                                           nlohmann::ordered_json payload);
  // Runs `work` on the main thread, later.
  [[nodiscard]] util::Result<void> post(std::function<void()> work);

  [[nodiscard]] Impl &impl() { return *impl_; }

private:
  std::unique_ptr<Impl> impl_;
};

// Labels are non-empty and made of letters, digits, "-", "/", ":" and "_".
[[nodiscard]] bool valid_window_label(std::string_view label);

// "index.html" or "/?noteId=1" -> the address under the application's scheme.
[[nodiscard]] std::string app_page_url(std::string_view page);

// The status of a process ended by an error.
inline constexpr int kFatalStatus = 101;

// The fatal start-up error: writes `message` to the log and to standard
// error, shows it in a message dialog titled with the product name until the
// user closes it (not when no display can be opened; a later start on the same
// store brings it to the front), and then ends the process at once with
// status 101. Main thread.
[[noreturn]] void fatal(std::string_view message);

} // namespace shell

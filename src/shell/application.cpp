#include "shell/application.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "shell/first_paint.h"
#include "shell/native.h"
#include "shell/page_source.h"
#include "shell/paths.h"
#include "shell/resize_border.h"
#include "shell/scheme_response.h"
#include "util/log.h"

namespace shell {

namespace {

constexpr const char *kScheme = "app";
// Both handlers take the same calls. `norvane` answers with the reply's
// value, which WebKit builds in this process and copies into the page object
// by object: seconds for a long note list. `norvaneJson` answers with the
// reply's JSON text, one string, which the page parses itself; the
// interface's own calls use it.
constexpr const char *kMessageHandler = "norvane";
constexpr const char *kJsonMessageHandler = "norvaneJson";

// How a call's successful reply reaches its page.
enum class ReplyForm { value, json_text };

std::shared_ptr<spdlog::logger> logger() { return util::log::get("shell"); }

// A page call waiting for its answer. Owned by the main thread: it is made in
// the message signal and freed after the answer, both there.
struct PendingCall {
  WebKitScriptMessageReply *reply;
  JSCContext *js;
  ReplyForm form;
};

void forget(PendingCall *call) {
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->js);
  delete call;
}

void answer(PendingCall *call, bool ok, const std::string &payload) {
  if (!ok) {
    webkit_script_message_reply_return_error_message(call->reply, payload.c_str());
  } else if (call->form == ReplyForm::json_text) {
    // From the bytes: no walk for the end of a text of megabytes.
    GBytes *bytes = g_bytes_new_static(payload.data(), payload.size());
    JSCValue *text = jsc_value_new_string_from_bytes(call->js, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(call->reply, text);
    g_object_unref(text);
  } else if (JSCValue *value = jsc_value_new_from_json(call->js, payload.c_str())) {
    webkit_script_message_reply_return_value(call->reply, value);
    g_object_unref(value);
  } else {
    jsc_context_clear_exception(call->js);
    webkit_script_message_reply_return_error_message(call->reply,
                                                     "the host answered with invalid JSON");
  }
  forget(call);
}

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()> *>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()> *>(data); }

} // namespace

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

// What the message and destroy signals of one window need.
struct WindowSignals {
  Application::Impl *impl;
  std::string label;
  ReplyForm form = ReplyForm::value;
};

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

  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowRecord>, std::less<>> windows;

  [[nodiscard]] std::shared_ptr<WindowRecord> find(std::string_view label) const {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }

  ~Impl() {
    // Calls whose answer never came (their tasks were still running or were
    // dropped when the loop ended) belong to pages gone with their windows.
    for (PendingCall *call : unanswered)
      forget(call);
  }

  util::Result<void> post(std::function<void()> work) { return queue->post(std::move(work)); }

  // Creation in two steps: the label is taken at once, on any thread; the
  // toolkit objects follow on the main thread.
  util::Result<std::shared_ptr<WindowRecord>> reserve(std::string_view label) {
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

  void release(std::string_view label) {
    bool last = false;
    {
      std::lock_guard lock(windows_mutex);
      windows.erase(std::string(label));
      last = windows.empty();
    }
    // The process ends with its last window.
    if (last)
      gtk_main_quit();
  }

  WebKitWebView *any_view() const {
    std::lock_guard lock(windows_mutex);
    if (auto it = windows.find("main"); it != windows.end() && it->second->view)
      return it->second->view;
    for (const auto &[label, record] : windows)
      if (record->view)
        return record->view;
    return nullptr;
  }

  [[nodiscard]] bool shows_own_page(std::string_view label) const {
    auto record = find(label);
    const char *uri = record && record->view ? webkit_web_view_get_uri(record->view) : nullptr;
    return uri != nullptr && pages.own(uri);
  }

  WebKitWebContext *ensure_web_context();
  void make_window(const std::shared_ptr<WindowRecord> &record, const WindowConfig &config);
  void serve_scheme(WebKitURISchemeRequest *request);
};

namespace {

void on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
  static_cast<Application::Impl *>(data)->serve_scheme(request);
}

gboolean on_script_message(WebKitUserContentManager *, JSCValue *value,
                           WebKitScriptMessageReply *reply, gpointer data) {
  auto *signals = static_cast<WindowSignals *>(data);
  Application::Impl *impl = signals->impl;

  auto *call =
      new PendingCall{webkit_script_message_reply_ref(reply),
                      JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), signals->form};
  impl->unanswered.insert(call);
  // Replies come from any thread, even after the application has gone; the
  // page is answered on the main thread while the loop runs. After the loop
  // has ended there is nobody left to answer.
  Reply settle = [queue = impl->queue, impl, call](bool ok, std::string payload) {
    (void)queue->post([impl, call, ok, payload = std::move(payload)] {
      impl->unanswered.erase(call);
      answer(call, ok, payload);
    });
  };

  // The interface sends its call as JSON text: WebKit hands an object over
  // without its key order, and the host commands' readers need that order.
  // An object is still read, in whatever order WebKit gives its keys.
  char *json =
      jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  impl->router.route(signals->label, impl->shows_own_page(signals->label),
                     json != nullptr ? json : "", std::move(settle));
  g_free(json);
  return TRUE;
}

void free_window_signals(gpointer data, GClosure *) { delete static_cast<WindowSignals *>(data); }

void on_window_destroy(GtkWidget *, gpointer data) {
  auto *signals = static_cast<WindowSignals *>(data);
  for (const auto &listener : signals->impl->gone_listeners)
    listener(signals->label);
  signals->impl->release(signals->label);
}

// The page asked to close (window.close(), or the driver ending a session).
void on_view_close(WebKitWebView *, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

// A view stays on the application's own pages: a dropped file or link, or a
// page asking for a new window, never takes it elsewhere.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer pages) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      static_cast<const PageSource *>(pages)->own(uri))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

WebKitWebView *on_create_web_view(WebKitAutomationSession *, gpointer data) {
  return static_cast<Application::Impl *>(data)->any_view();
}

void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer data) {
  auto *impl = static_cast<Application::Impl *>(data);
  const Version &version = impl->context.settings.version;
  // The driver matches its browserName capability against this name.
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->context.settings.product_name.c_str());
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), impl);
}

void destroy_pixels(guchar *, gpointer) {}

} // namespace

WebKitWebContext *Application::Impl::ensure_web_context() {
  if (web_context != nullptr)
    return web_context;
  const std::string &identifier = context.settings.identifier;
  auto data_dir = shell::app_data_dir(identifier, process_env());
  auto cache_dir = shell::app_cache_dir(identifier, process_env());
  if (data_dir && cache_dir) {
    // Local storage and the other site data live with the notes, so that
    // they survive restarts.
    const std::string data = (*data_dir / "webview").string();
    const std::string cache = (*cache_dir / "webview").string();
    WebKitWebsiteDataManager *manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    logger()->warn("no data directory for the web view; its storage will not persist");
    web_context = webkit_web_context_new_ephemeral();
  }

  webkit_web_context_register_uri_scheme(web_context, kScheme, &on_scheme_request, this, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(web_context);
  // A secure context, so that module scripts with crossorigin load.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return web_context;
}

void Application::Impl::serve_scheme(WebKitURISchemeRequest *request) {
  const std::string path = scheme_request_path(webkit_uri_scheme_request_get_uri(request));
  finish_scheme_request(request, path, answer_page_request(context.assets, path));
}

void Application::Impl::make_window(const std::shared_ptr<WindowRecord> &record,
                                    const WindowConfig &config) {
  WebKitWebContext *web = ensure_web_context();
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow *gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_position(gw, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (config.x && config.y)
    gtk_window_move(gw, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (!config.focus)
    gtk_window_set_focus_on_map(gw, FALSE);

  const Icon &icon = context.settings.icon;
  if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4 && !icon.rgba.empty()) {
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(
        icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), &destroy_pixels, nullptr);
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
  for (auto [handler, form] : {std::pair{kMessageHandler, ReplyForm::value},
                               std::pair{kJsonMessageHandler, ReplyForm::json_text}}) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler,
                                                                           nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + handler;
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message),
                          new WindowSignals{this, record->label, form}, &free_window_signals,
                          GConnectFlags{});
  }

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

  g_signal_connect(view, "close", G_CALLBACK(on_view_close), window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &pages);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_window_destroy),
                        new WindowSignals{this, record->label}, &free_window_signals,
                        GConnectFlags{});
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  if (!config.decorations && config.resizable)
    add_resize_border(gw);
  {
    std::lock_guard lock(windows_mutex);
    record->window = window;
    record->view = view;
  }

  if (record->label == "main" && first_paint_requested())
    report_first_paint(window, view);
  for (const auto &listener : made_listeners)
    listener(record->label, NativeWindow{gw, view});
  webkit_web_view_load_uri(view, pages.url(config.page).c_str());
  if (config.maximized)
    gtk_window_maximize(gw);
  if (config.fullscreen)
    gtk_window_fullscreen(gw);
  if (config.visible)
    gtk_widget_show_all(window);
  if (config.visible && config.focus) {
    gtk_window_present(gw);
    gtk_widget_grab_focus(view_widget);
  }
  logger()->debug("window {} created", record->label);
}

// ---- Builder

Builder &Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder &Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder &Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder &Builder::automation(bool enabled) {
  automation_ = enabled;
  return *this;
}

util::Result<std::unique_ptr<Application>> Builder::build(Context context) {
  // Windows must be placeable, which Wayland does not allow: XWayland there.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return util::fail("cannot open the X11 display (is DISPLAY set?)");
  g_set_application_name(context.settings.product_name.c_str());
  g_set_prgname("norvane");

  auto impl = std::make_unique<Application::Impl>();
  impl->router.set_command_handler(std::move(handler_));
  impl->router.set_permission_check(context.permissions);
  impl->pages = TRY(PageSource::of_build(context.settings));
  impl->context = std::move(context);
  impl->setup = std::move(setup_);
  impl->automation = automation_;
  auto app = std::make_unique<Application>(std::move(impl));

  if (util::Result<void> core = install_core_operations(*app); !core)
    return std::unexpected(
        std::move(core).error().context("Failed to install the core operations"));
  for (auto &plugin : plugins_) {
    if (util::Result<void> installed = plugin->install(*app); !installed)
      return std::unexpected(std::move(installed).error().context("Failed to install plugin " +
                                                                  std::string(plugin->name())));
    app->impl().plugins.push_back(std::move(plugin));
  }
  plugins_.clear();
  return app;
}

// ---- Application

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
}

Application::~Application() = default;

int Application::run() {
  auto start = [this] {
    for (const WindowConfig &config : impl_->context.settings.windows) {
      auto record = impl_->reserve(config.label);
      if (!record)
        fatal("error while running the application: " + record.error().message());
      impl_->make_window(*record, config);
    }
    // Page calls arrive through this same loop, so none is served before
    // the setup step has returned.
    if (impl_->setup) {
      if (util::Result<void> done = impl_->setup(*this); !done)
        fatal("error while running the application: setup step failed: " +
              done.error().with_causes_beneath());
    }
    if (window_labels().empty())
      gtk_main_quit();
  };
  g_idle_add_full(G_PRIORITY_HIGH, &run_posted, new std::function<void()>(std::move(start)),
                  &free_posted);
  gtk_main();
  impl_->queue->close();
  return 0;
}

const Settings &Application::settings() const { return impl_->context.settings; }
const AssetTable &Application::assets() const { return impl_->context.assets; }
Router &Application::router() { return impl_->router; }
bool Application::automation() const { return impl_->automation; }

util::Result<std::filesystem::path> Application::app_data_dir() const {
  return shell::app_data_dir(impl_->context.settings.identifier, process_env());
}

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
  return with_window(*impl_, label,
                     [on_top](GtkWindow *w) { gtk_window_set_keep_above(w, on_top); });
}

util::Result<void> Application::focus_window(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow *w) { gtk_window_present(w); });
}

util::Result<void> Application::close_window(std::string_view label) {
  return with_window(*impl_, label, [](GtkWindow *w) { gtk_window_close(w); });
}

namespace {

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

util::Result<void> Application::post(std::function<void()> work) {
  return impl_->post(std::move(work));
}

std::optional<NativeWindow> native_window(Application &app, std::string_view label) {
  auto record = app.impl().find(label);
  if (!record || !record->window)
    return std::nullopt;
  return NativeWindow{GTK_WINDOW(record->window), record->view};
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

std::string app_page_url(std::string_view page) { return PageSource::embedded().url(page); }

void fatal(std::string_view message) {
  logger()->error("{}", message);
  logger()->flush();
  std::fflush(stdout);
  std::fprintf(stderr, "norvane: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  // No destructors: toolkit and web-process threads may still be running.
  std::_Exit(101);
}

} // namespace shell

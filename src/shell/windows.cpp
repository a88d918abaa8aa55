// The window records: windows by label, made and destroyed on the main
// thread, and the window requests that any thread may hand over.
#include <cstdio>
#include <gdk/gdkx.h>
#include <string>

#include "shell/application_impl.h"
#include "shell/first_paint.h"
#include "shell/menu_bar.h"
#include "shell/resize_border.h"
#include "util/log.h"

namespace shell {

namespace {

// What the destroy signal of one window needs.
struct WindowSignals {
  Application::Impl *impl;
  std::string label;
};

void free_window_signals(gpointer data, GClosure *) { delete static_cast<WindowSignals *>(data); }

void on_window_destroy(GtkWidget *, gpointer data) {
  auto *signals = static_cast<WindowSignals *>(data);
  for (const auto &listener : signals->impl->gone_listeners)
    listener(signals->label);
  signals->impl->release(signals->label);
}

// The page asked to close (window.close(), or the driver ending a session).
void on_view_close(WebKitWebView *, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void destroy_pixels(guchar *, gpointer) {}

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

void Application::Impl::present_library() {
  // An application on its way out (a failed start showing its error) makes
  // no new window.
  if (quitting)
    return;
  std::shared_ptr<WindowRecord> record = find("main");
  if (record && record->window) {
    GtkWindow *window = GTK_WINDOW(record->window);
    // A time of the server's own, later than any the window manager has
    // seen: it takes the request as the user's and raises the window.
    GdkWindow *gdk = gtk_widget_get_window(record->window);
    gtk_window_present_with_time(window, gdk != nullptr && GDK_IS_X11_WINDOW(gdk)
                                             ? gdk_x11_get_server_time(gdk)
                                             : GDK_CURRENT_TIME);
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
  std::vector<GtkWidget *> made;
  {
    std::lock_guard lock(windows_mutex);
    for (const auto &[label, record] : windows)
      if (record->window != nullptr)
        made.push_back(record->window);
  }
  // Each goes as when its close control is clicked, which ends the loop with
  // the last one; windows still being made would keep it going.
  for (GtkWidget *window : made)
    gtk_widget_destroy(window);
  end_loop();
}

void Application::Impl::end_loop() {
  if (quitting)
    return;
  quitting = true;
  gtk_main_quit();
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
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_position(gw, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (config.x && config.y)
    gtk_window_move(gw, static_cast<int>(*config.x), static_cast<int>(*config.y));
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
  keep_on_own_pages(view, pages);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_window_destroy),
                        new WindowSignals{this, record->label}, &free_window_signals,
                        GConnectFlags{});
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
  util::log::get("shell")->debug("window {} created", record->label);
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

// The shell's own operations on the calling window and between windows. They
// run on the main thread, for the window whose page called them.
#include <cmath>
#include <gdk/gdkx.h>
#include <memory>

#include "shell/early_keys.h"
#include "shell/native.h"
#include "shell/permissions.h"

namespace shell {

namespace {

std::string as_reply(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A number argument; fails with a text that names the key.
util::Result<double> number_arg(const nlohmann::ordered_json &args, const char *key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_number())
    return util::fail(std::string("argument `") + key + "` must be a number");
  const double value = it->get<double>();
  if (!std::isfinite(value))
    return util::fail(std::string("argument `") + key + "` must be finite");
  return value;
}

bool valid_event_name(std::string_view name) {
  // The same alphabet as window labels: the name goes into a script as JSON,
  // but a plain alphabet keeps the event namespace readable.
  return valid_window_label(name);
}

// The window's frame on the screen in logical units; for a frameless window
// the frame and the content area are the same.
GdkRectangle frame_of(GtkWindow *window) {
  GdkRectangle rect{0, 0, 0, 0};
  if (GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window)))
    gdk_window_get_frame_extents(gdk, &rect);
  else
    gtk_window_get_size(window, &rect.width, &rect.height);
  return rect;
}

int scale_of(GtkWindow *window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

// What one window last told its page about its place and size, in pixels.
struct Geometry {
  Application *app;
  std::string label;
  bool known = false;
  int x = 0, y = 0, width = 0, height = 0;
};

gboolean on_configure(GtkWidget *widget, GdkEvent *, gpointer data) {
  auto *last = static_cast<Geometry *>(data);
  const GdkRectangle frame = frame_of(GTK_WINDOW(widget));
  const int scale = scale_of(GTK_WINDOW(widget));
  const int x = frame.x * scale, y = frame.y * scale;
  const int width = frame.width * scale, height = frame.height * scale;
  const bool first = !last->known;
  if (first || x != last->x || y != last->y)
    (void)last->app->emit_to(last->label, "window:moved", {{"x", x}, {"y", y}});
  if (first || width != last->width || height != last->height)
    (void)last->app->emit_to(last->label, "window:resized", {{"width", width}, {"height", height}});
  *last = Geometry{last->app, last->label, true, x, y, width, height};
  return FALSE;
}

using WindowWork = std::function<util::Result<nlohmann::json>(GtkWindow *window,
                                                              const nlohmann::ordered_json &args)>;

// An operation on the calling window.
util::Result<void> add_window_operation(Application &app, std::string name, WindowWork work) {
  Application *a = &app;
  return app.router().add_operation(
      std::move(name), [a, work = std::move(work)](OperationCall call) {
        std::optional<NativeWindow> window = native_window(*a, call.window_label);
        if (!window) {
          call.reply(false, "window \"" + call.window_label + "\" is gone");
          return;
        }
        util::Result<nlohmann::json> result = work(window->window, call.args);
        if (result)
          call.reply(true, as_reply(*result));
        else
          call.reply(false, result.error().message());
      });
}

nlohmann::json window_state(GtkWindow *window) {
  GdkWindow *gdk = gtk_widget_get_window(GTK_WIDGET(window));
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  const char *title = gtk_window_get_title(window);
  return {
      {"title", title != nullptr ? title : ""},
      {"decorated", gtk_window_get_decorated(window) != FALSE},
      {"resizable", gtk_window_get_resizable(window) != FALSE},
      {"visible", gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE},
      {"keepAbove", (state & GDK_WINDOW_STATE_ABOVE) != 0},
      {"focused", gtk_window_is_active(window) != FALSE},
      {"rgba", gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))) ==
                   gtk_widget_get_visual(GTK_WIDGET(window))},
      // Whether a compositing manager runs: only then do clear pixels show
      // what lies behind the window.
      {"composited", gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window))) != FALSE},
      {"x", x},
      {"y", y},
      {"width", width},
      {"height", height},
      {"scale", scale_of(window)},
      {"xid", gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0},
  };
}

// The texts of the labels that `widget` shows on the screen, in the order of
// its widget tree; those not mapped (an About dialog's credits page) are left
// out.
void shown_texts(GtkWidget *widget, nlohmann::json &texts) {
  if (!gtk_widget_get_mapped(widget))
    return;
  if (GTK_IS_LABEL(widget)) {
    if (const char *text = gtk_label_get_text(GTK_LABEL(widget)); text != nullptr && *text != 0)
      texts.push_back(text);
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget *child, gpointer data) {
          shown_texts(child, *static_cast<nlohmann::json *>(data));
        },
        &texts);
  }
}

// Test queries of automation runs: any window's state as GTK reports it, the
// open labels, and what a top-level window of the toolkit's own (a dialog)
// shows.
util::Result<void> install_automation_queries(Application &app) {
  Application *a = &app;
  TRY(app.router().add_operation(
      std::string(kAutomationPrefix) + "shown_texts", [](OperationCall call) {
        auto it = call.args.find("title");
        if (it == call.args.end() || !it->is_string()) {
          call.reply(false, "argument `title` must be a string");
          return;
        }
        const std::string &wanted = it->get_ref<const std::string &>();
        nlohmann::json texts = nlohmann::json::array();
        bool found = false;
        GList *toplevels = gtk_window_list_toplevels();
        for (GList *l = toplevels; l != nullptr && !found; l = l->next) {
          GtkWindow *window = GTK_WINDOW(l->data);
          const char *title = gtk_window_get_title(window);
          if (title != nullptr && wanted == title && gtk_widget_get_mapped(GTK_WIDGET(window))) {
            found = true;
            shown_texts(GTK_WIDGET(window), texts);
          }
        }
        g_list_free(toplevels);
        if (found)
          call.reply(true, as_reply(texts));
        else
          call.reply(false, "no window titled \"" + wanted + "\" is shown");
      }));
  TRY(app.router().add_operation(
      std::string(kAutomationPrefix) + "window_state", [a](OperationCall call) {
        std::string label = call.window_label;
        if (auto it = call.args.find("label"); it != call.args.end() && it->is_string())
          label = it->get<std::string>();
        std::optional<NativeWindow> window = native_window(*a, label);
        if (!window) {
          call.reply(false, "no window \"" + label + "\"");
          return;
        }
        call.reply(true, as_reply(window_state(window->window)));
      }));
  return app.router().add_operation(
      std::string(kAutomationPrefix) + "window_labels",
      [a](OperationCall call) { call.reply(true, as_reply(a->window_labels())); });
}

} // namespace

util::Result<void> install_core_operations(Application &app) {
  Application *a = &app;
  Router &router = app.router();

  TRY(router.add_operation("shell:event.emit", [a](OperationCall call) {
    auto event = call.args.find("event");
    if (event == call.args.end() || !event->is_string() ||
        !valid_event_name(event->get_ref<const std::string &>())) {
      call.reply(false,
                 "argument `event` must be a name of letters, digits, '-', '/', ':' and '_'");
      return;
    }
    nlohmann::ordered_json payload = call.args.value("payload", nlohmann::ordered_json());
    util::Result<void> sent = a->emit(event->get<std::string>(), std::move(payload));
    call.reply(sent.has_value(), sent ? "null" : sent.error().message());
  }));

  TRY(router.add_operation("shell:window.close", [a](OperationCall call) {
    // Answered first: the close follows on the loop, after the answer.
    call.reply(true, "null");
    (void)a->close_window(call.window_label);
  }));

  // The page's own close and Done: the answer is the number of a key marker
  // sent behind the keys typed so far, which the page takes before it saves.
  TRY(router.add_operation("shell:window.key_marker", [a](OperationCall call) {
    call.reply(true, std::to_string(send_key_marker(*a, call.window_label)));
  }));
  // Asked once the page has taken that marker: a composition still in
  // progress (a dead key's accent, a word being composed) is given as at a
  // loss of the keyboard, and the answer is a marker behind it.
  TRY(router.add_operation("shell:window.end_composition", [a](OperationCall call) {
    call.reply(true, std::to_string(end_composition(*a, call.window_label)));
  }));

  // The page's opening field has the focus: the keys typed before go to it.
  TRY(router.add_operation("shell:window.keys_ready", [a](OperationCall call) {
    if (std::optional<NativeWindow> native = native_window(*a, call.window_label))
      release_early_keys(GTK_WIDGET(native->window));
    call.reply(true, "null");
  }));

  TRY(add_window_operation(
      app, "shell:window.set_position",
      [](GtkWindow *w, const nlohmann::ordered_json &args) -> util::Result<nlohmann::json> {
        const double x = TRY(number_arg(args, "x"));
        const double y = TRY(number_arg(args, "y"));
        gtk_window_move(w, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
        return nullptr;
      }));
  TRY(add_window_operation(
      app, "shell:window.set_size",
      [](GtkWindow *w, const nlohmann::ordered_json &args) -> util::Result<nlohmann::json> {
        const double width = TRY(number_arg(args, "width"));
        const double height = TRY(number_arg(args, "height"));
        if (width < 1 || height < 1)
          return util::fail("the size must be at least 1 x 1");
        gtk_window_resize(w, static_cast<int>(std::lround(width)),
                          static_cast<int>(std::lround(height)));
        return nullptr;
      }));
  TRY(add_window_operation(
      app, "shell:window.start_dragging",
      [](GtkWindow *w, const nlohmann::json &) -> util::Result<nlohmann::json> {
        GdkSeat *seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
        GdkDevice *pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr)
          return util::fail("there is no pointer to drag with");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The page saw the button go down; the window manager takes the drag
        // from here (GTK drives it itself where there is none).
        gtk_window_begin_move_drag(w, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
        return nullptr;
      }));
  TRY(add_window_operation(
      app, "shell:window.outer_position",
      [](GtkWindow *w, const nlohmann::json &) -> util::Result<nlohmann::json> {
        const GdkRectangle frame = frame_of(w);
        const int scale = scale_of(w);
        return nlohmann::json{{"x", frame.x * scale}, {"y", frame.y * scale}};
      }));
  TRY(add_window_operation(
      app, "shell:window.outer_size",
      [](GtkWindow *w, const nlohmann::json &) -> util::Result<nlohmann::json> {
        const GdkRectangle frame = frame_of(w);
        const int scale = scale_of(w);
        return nlohmann::json{{"width", frame.width * scale}, {"height", frame.height * scale}};
      }));
  TRY(add_window_operation(app, "shell:window.scale_factor",
                           [](GtkWindow *w, const nlohmann::json &)
                               -> util::Result<nlohmann::json> { return scale_of(w); }));

  on_window_made(app, [a](const std::string &label, NativeWindow window) {
    g_signal_connect_data(
        window.window, "configure-event", G_CALLBACK(on_configure), new Geometry{a, label},
        [](gpointer data, GClosure *) { delete static_cast<Geometry *>(data); }, GConnectFlags{});
  });

  if (app.automation())
    TRY(install_automation_queries(app));
  return {};
}

} // namespace shell

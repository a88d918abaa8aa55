#include "shell/first_paint.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace shell {

namespace {

struct Watch {
  GtkWidget *window;
  gulong load_handler = 0;
  gulong draw_handler = 0;
};

// Connected after the default handler, so the frame has been drawn.
gboolean on_draw(GtkWidget *window, cairo_t *, gpointer data) {
  auto *watch = static_cast<Watch *>(data);
  std::printf("first-paint %" G_GINT64_FORMAT "\n", g_get_monotonic_time());
  std::fflush(stdout);
  g_signal_handler_disconnect(window, watch->draw_handler);
  delete watch;
  return FALSE;
}

void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED)
    return;
  auto *watch = static_cast<Watch *>(data);
  g_signal_handler_disconnect(view, watch->load_handler);
  watch->draw_handler = g_signal_connect_after(watch->window, "draw", G_CALLBACK(on_draw), watch);
  // The page may have been drawn already; ask for the frame that shows it.
  gtk_widget_queue_draw(watch->window);
}

} // namespace

bool first_paint_requested() {
  static const bool requested = [] {
    const char *value = std::getenv("NORVANE_REPORT_FIRST_PAINT");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return requested;
}

void report_first_paint(GtkWidget *window, WebKitWebView *view) {
  auto *watch = new Watch{window};
  watch->load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
}

} // namespace shell

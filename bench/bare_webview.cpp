// The baseline of the start-up benchmark: the embedded interface in a plain
// GtkWindow + WebKitWebView, served through the same "app" scheme from the
// same asset table, with nothing else of the application (no store, no
// dispatcher, no plugins).
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

#include "shell/embedded_ui.h"
#include "shell/first_paint.h"
#include "shell/scheme_response.h"

namespace {

void serve(WebKitURISchemeRequest *request, gpointer) {
  const std::string path = shell::scheme_request_path(webkit_uri_scheme_request_get_uri(request));
  shell::finish_scheme_request(request, path,
                               shell::answer_page_request(shell::embedded_ui(), path));
}

} // namespace

int main(int argc, char **argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);

  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", &serve, nullptr, nullptr);
  // Module scripts with crossorigin load only from a secure, CORS-enabled scheme.
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Norvane");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  shell::report_first_paint(window, WEBKIT_WEB_VIEW(view));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

#include <gtk/gtk.h>

#include "shell/plugins/plugins.h"
#include "shell/plugins/support.h"

namespace shell::plugins {

namespace {

void received(GtkClipboard *, const gchar *text, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply *>(data));
  // No text on the clipboard reads as the empty text.
  (*reply)(true, json_text(text != nullptr ? text : ""));
}

util::Result<void> install(Application &app) {
  return app.router().add_operation("shell:clipboard.read_text", [](OperationCall call) {
    // Asynchronous, so that a slow clipboard owner does not stall every window.
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &received,
                               new Reply(std::move(call.reply)));
  });
}

} // namespace

std::unique_ptr<Plugin> clipboard() {
  return std::make_unique<SimplePlugin>("clipboard-manager", &install);
}

} // namespace shell::plugins

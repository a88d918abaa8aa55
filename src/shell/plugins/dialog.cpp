/*
 * Asks the user a yes-or-no question in a native message dialog and answers the page with true or
 * false. The operation returns as soon as the dialog is shown; the reply waits in a Question owned
 * by the dialog's signal connection until `answered` settles it.
 */
#include "shell/native.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/support.h"

namespace shell::plugins {

namespace {

// Settled by the answer; a dialog destroyed without one (its parent window
// closed) rejects through the reply's own settle-once guard.
struct Question {
  Reply reply;
};

void answered(GtkDialog *dialog, gint response, gpointer data) {
  // Only the OK button gives true. Cancel, Escape and closing the dialog arrive as other responses
  // and give false.
  static_cast<Question *>(data)->reply(true, response == GTK_RESPONSE_OK ? "true" : "false");
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

util::Result<void> install(Application &app) {
  Application *a = &app;
  return app.router().add_operation("shell:dialog.confirm", [a](OperationCall call) {
    std::optional<std::string> message = string_arg(call.args, "message");
    if (!message) {
      call.reply(false, "argument `message` must be a string");
      return;
    }
    // When no native window is found for the label, the dialog still opens, without a parent.
    std::optional<NativeWindow> parent = native_window(*a, call.window_label);
    // The message goes in through "%s" because GTK reads this argument as a printf format, and a
    // percent sign in the page's text must stay plain text.
    GtkWidget *dialog = gtk_message_dialog_new(
        parent ? parent->window : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", message->c_str());
    gtk_window_set_title(
        GTK_WINDOW(dialog),
        string_arg(call.args, "title").value_or(a->settings().product_name).c_str());
    gtk_dialog_add_buttons(
        GTK_DIALOG(dialog), string_arg(call.args, "cancelLabel").value_or("Cancel").c_str(),
        GTK_RESPONSE_CANCEL, string_arg(call.args, "okLabel").value_or("OK").c_str(),
        GTK_RESPONSE_OK, nullptr);
    // A slip of the Enter key must not confirm a deletion.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    // The connection owns the Question: the destroy notifier deletes it when the handler is
    // dropped, whether or not an answer came, so `answered` must not delete it.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(answered), new Question{std::move(call.reply)},
        [](gpointer data, GClosure *) { delete static_cast<Question *>(data); }, GConnectFlags{});
    gtk_widget_show_all(dialog);
  });
}

} // namespace

std::unique_ptr<Plugin> dialog() { return std::make_unique<SimplePlugin>("dialog", &install); }

} // namespace shell::plugins

#include <gio/gio.h>

#include "shell/permissions.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/support.h"

namespace shell::plugins {

namespace {

void launched(GObject *, GAsyncResult *result, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply *>(data));
  GError *error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*reply)(true, "null");
    return;
  }
  (*reply)(false, std::string("Failed to open the URL: ") + error->message);
  g_error_free(error);
}

util::Result<void> install(Application &app) {
  return app.router().add_operation("shell:opener.open_url", [](OperationCall call) {
    std::optional<std::string> url = string_arg(call.args, "url");
    if (!url) {
      call.reply(false, "argument `url` must be a string");
      return;
    }
    // Only web, mail and telephone addresses: never a local file or program.
    if (!opener_allows(*url)) {
      call.reply(false, "the URL \"" + *url +
                            "\" is outside the opener scope (mailto:, tel:, http://, https://)");
      return;
    }
    g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, &launched,
                                            new Reply(std::move(call.reply)));
  });
}

} // namespace

std::unique_ptr<Plugin> opener() { return std::make_unique<SimplePlugin>("opener", &install); }

} // namespace shell::plugins

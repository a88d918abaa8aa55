/*
 * Opens an address in the desktop's default application for it and tells the page how that went. A
 * call is checked first, then handed to GIO with a heap-allocated Launch, which `launched` takes
 * back when the asynchronous open finishes.
 */
#include <gio/gio.h>

#include "shell/permissions.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/support.h"

namespace shell::plugins {

namespace {

// One open in flight: the page's answer and what to tell if it fails.
struct Launch {
  Reply reply;
  std::string url;
  OpenFailed on_failure;
};

void launched(GObject *, GAsyncResult *result, gpointer data) {
  // Takes ownership back from the raw pointer given to GIO, so the Launch is freed on both the
  // success and the failure path.
  std::unique_ptr<Launch> launch(static_cast<Launch *>(data));
  GError *error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    launch->reply(true, "null");
    return;
  }
  // The message is copied into `failure` before the error that owns it is freed.
  const std::string failure = std::string("Failed to open the URL: ") + error->message;
  g_error_free(error);
  // The callback is optional, and calling an empty std::function would throw.
  if (launch->on_failure)
    launch->on_failure(launch->url, failure);
  launch->reply(false, failure);
}

class Opener final : public Plugin {
public:
  explicit Opener(OpenFailed on_failure) : on_failure_(std::move(on_failure)) {}
  [[nodiscard]] std::string_view name() const override { return "opener"; }

  [[nodiscard]] util::Result<void> install(Application &app) override {
    // The handler captures a copy of the callback rather than `this`, so it does not depend on the
    // plugin object staying alive.
    return app.router().add_operation("shell:opener.open_url", [on_failure = on_failure_](
                                                                   OperationCall call) {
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
      // The URL is copied, not moved, because the next line still reads it.
      auto *launch = new Launch{std::move(call.reply), *url, on_failure};
      g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, &launched, launch);
    });
  }

private:
  OpenFailed on_failure_;
};

} // namespace

std::unique_ptr<Plugin> opener(OpenFailed on_failure) {
  return std::make_unique<Opener>(std::move(on_failure));
}

} // namespace shell::plugins

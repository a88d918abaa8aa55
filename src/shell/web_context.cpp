// The one web context of the application's views: where their site data
// lives, and the application's own scheme, served from the embedded pages.
#include <filesystem>
#include <string>

#include "shell/application_impl.h"
#include "shell/paths.h"
#include "shell/scheme_response.h"
#include "util/log.h"

namespace shell {

namespace {

void on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
  static_cast<Application::Impl *>(data)->serve_scheme(request);
}

} // namespace

WebKitWebContext *Application::Impl::ensure_web_context() {
  if (web_context != nullptr)
    return web_context;
  const std::string &identifier = context.settings.identifier;
  auto data_dir = shell::app_data_dir(identifier, process_env());
  auto cache_dir = shell::app_cache_dir(identifier, process_env());
  // The web view's site data and caches hold what the notes hold: the
  // folders are the user's alone before WebKit writes in them, which also
  // covers the files WebKit makes inside with modes of its own.
  for (const auto *dir : {&data_dir, &cache_dir}) {
    if (!*dir)
      continue;
    for (const std::filesystem::path &folder : {**dir, **dir / "webview"})
      if (auto made = make_private_dir(folder); !made)
        util::log::get("shell")->warn("Cannot make a folder private to its owner: {}",
                                      made.error().message());
  }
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
    util::log::get("shell")->warn(
        "no data directory for the web view; its storage will not persist");
    web_context = webkit_web_context_new_ephemeral();
  }

  webkit_web_context_register_uri_scheme(web_context, kScheme, &on_scheme_request, this, nullptr);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(web_context);
  // A secure context, so that module scripts with crossorigin load.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  if (automation)
    allow_automation(*this, web_context);
  return web_context;
}

void Application::Impl::serve_scheme(WebKitURISchemeRequest *request) {
  const std::string path = scheme_request_path(webkit_uri_scheme_request_get_uri(request));
  finish_scheme_request(request, path, answer_page_request(context.assets, path));
}

std::string app_page_url(std::string_view page) { return PageSource::embedded().url(page); }

} // namespace shell

// Automation runs: WebKitWebDriver drives the windows, and finds the
// application under its product name.
#include "shell/application_impl.h"

namespace shell {

namespace {

// The driver's new window is one of the application's own: the library
// window when it is open.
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

} // namespace

void allow_automation(Application::Impl &impl, WebKitWebContext *web) {
  webkit_web_context_set_automation_allowed(web, TRUE);
  g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), &impl);
}

} // namespace shell

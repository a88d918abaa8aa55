// When the web process of the windows ends (a crash, the kernel's
// out-of-memory killer), each window stays where it is and its page is loaded
// again, telling it so; a process that keeps ending ends the application with
// its error instead of being started over and over.
#include <chrono>
#include <string>
#include <string_view>

#include "shell/application_impl.h"
#include "util/log.h"

namespace shell {

namespace {

// This many ends of the web process within kEndsSpan are one too many.
constexpr std::size_t kEndsLimit = 3;
constexpr std::chrono::seconds kEndsSpan{60};

constexpr gint64 microseconds(std::chrono::seconds s) {
  return std::chrono::duration_cast<std::chrono::microseconds>(s).count();
}

const char *end_cause(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
  case WEBKIT_WEB_PROCESS_CRASHED:
    return "it crashed or was killed";
  case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
    return "it went over its memory limit";
  case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
    return "the application ended it";
  }
  return "for an unknown reason";
}

// The page address with the flag that tells the page it was loaded again
// after a fault: "/?noteId=1&edit=false" -> "/?noteId=1&edit=false&afterFault=true".
std::string after_fault(std::string_view page) {
  const std::size_t fragment = page.find('#');
  std::string address(page.substr(0, fragment));
  address += address.find('?') == std::string::npos ? '?' : '&';
  address += "afterFault=true";
  if (fragment != std::string_view::npos)
    address += page.substr(fragment);
  return address;
}

gboolean on_recover(gpointer data) {
  auto *impl = static_cast<Application::Impl *>(data);
  impl->recovery = 0; // this source ends here
  impl->recover_pages();
  return G_SOURCE_REMOVE;
}

} // namespace

void Application::Impl::page_process_ended(const std::shared_ptr<WindowRecord> &record,
                                           WebKitWebProcessTerminationReason reason) {
  record->page_dead = true;
  last_end_cause = end_cause(reason);
  util::log::get("shell")->warn("the web process of window {} ended: {}", record->label,
                                last_end_cause);
  // One process serves every window: its end reaches all of their views in
  // one go, and counts once. The pages are loaded again after it, outside
  // the toolkit's handling of the end.
  if (recovery != 0 || quitting || pages_given_up)
    return;
  const gint64 now = g_get_monotonic_time();
  process_ends.push_back(now);
  while (now - process_ends.front() > microseconds(kEndsSpan))
    process_ends.pop_front();
  recovery = g_idle_add(&on_recover, this);
}

void Application::Impl::recover_pages() {
  if (quitting || pages_given_up)
    return;
  if (process_ends.size() >= kEndsLimit) {
    give_up_on_pages();
    return;
  }
  std::vector<std::pair<WebKitWebView *, std::string>> dead;
  {
    std::lock_guard lock(windows_mutex);
    for (const auto &[label, record] : windows)
      if (record->view != nullptr && record->page_dead)
        dead.emplace_back(record->view, pages.url(after_fault(record->page)));
  }
  util::log::get("shell")->info("loading the pages of {} window(s) again", dead.size());
  for (const auto &[view, address] : dead)
    webkit_web_view_load_uri(view, address.c_str());
}

void Application::Impl::give_up_on_pages() {
  pages_given_up = true;
  exit_status = kFatalStatus;
  const std::string message =
      util::Error("the web process ended " + std::to_string(process_ends.size()) +
                  " times within a minute, the last time because " + last_end_cause)
          .context("Norvane has to close: the web process that shows its windows keeps ending")
          .with_causes_beneath();
  // The windows go first, those whose page is still alive once it has saved;
  // the loop ends when they have, and the store is closed as at any end.
  quit();
  report_fatal_error(message);
}

} // namespace shell

// Where a view may go: only to the application's own pages.
#include <string>
#include <string_view>

#include "shell/application_impl.h"
#include "shell/page_source.h"

namespace shell {

namespace {

// A dropped file or link, or a page asking for a new window, never takes a
// view elsewhere.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer pages) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      static_cast<const PageSource *>(pages)->own(uri))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

} // namespace

void keep_on_own_pages(WebKitWebView *view, const PageSource &pages) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy),
                   const_cast<PageSource *>(&pages));
}

} // namespace shell

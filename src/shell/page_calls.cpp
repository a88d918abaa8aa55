// The page bridge's end in the shell: the message handlers of each view, and
// the answers to the page's calls once the router has replied.
#include <string>

#include "shell/application_impl.h"

namespace shell {

namespace {

// Both handlers take the same calls. `norvane` answers with the reply's
// value, which WebKit builds in this process and copies into the page object
// by object: seconds for a long note list. `norvaneJson` answers with the
// reply's JSON text, one string, which the page parses itself; the
// interface's own calls use it.
constexpr const char *kMessageHandler = "norvane";
constexpr const char *kJsonMessageHandler = "norvaneJson";

// How a call's successful reply reaches its page.
enum class ReplyForm { value, json_text };

// What the message signal of one handler needs.
struct CallSignals {
  Application::Impl *impl;
  std::string label;
  ReplyForm form = ReplyForm::value;
};

} // namespace

// Owned by the main thread: it is made in the message signal and freed after
// the answer, both there.
struct PendingCall {
  WebKitScriptMessageReply *reply;
  JSCContext *js;
  ReplyForm form;
};

void forget(PendingCall *call) {
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->js);
  delete call;
}

namespace {

void answer(PendingCall *call, bool ok, const std::string &payload) {
  if (!ok) {
    webkit_script_message_reply_return_error_message(call->reply, payload.c_str());
  } else if (call->form == ReplyForm::json_text) {
    // From the bytes: no walk for the end of a text of megabytes.
    GBytes *bytes = g_bytes_new_static(payload.data(), payload.size());
    JSCValue *text = jsc_value_new_string_from_bytes(call->js, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(call->reply, text);
    g_object_unref(text);
  } else if (JSCValue *value = jsc_value_new_from_json(call->js, payload.c_str())) {
    webkit_script_message_reply_return_value(call->reply, value);
    g_object_unref(value);
  } else {
    jsc_context_clear_exception(call->js);
    webkit_script_message_reply_return_error_message(call->reply,
                                                     "the host answered with invalid JSON");
  }
  forget(call);
}

gboolean on_script_message(WebKitUserContentManager *, JSCValue *value,
                           WebKitScriptMessageReply *reply, gpointer data) {
  auto *signals = static_cast<CallSignals *>(data);
  Application::Impl *impl = signals->impl;

  auto *call =
      new PendingCall{webkit_script_message_reply_ref(reply),
                      JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), signals->form};
  impl->unanswered.insert(call);
  // Replies come from any thread, even after the application has gone; the
  // page is answered on the main thread while the loop runs. After the loop
  // has ended there is nobody left to answer.
  Reply settle = [queue = impl->queue, impl, call](bool ok, std::string payload) {
    (void)queue->post([impl, call, ok, payload = std::move(payload)] {
      impl->unanswered.erase(call);
      answer(call, ok, payload);
    });
  };

  // The interface sends its call as JSON text: WebKit hands an object over
  // without its key order, and the host commands' readers need that order.
  // An object is still read, in whatever order WebKit gives its keys.
  char *json =
      jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  impl->router.route(signals->label, impl->shows_own_page(signals->label),
                     json != nullptr ? json : "", std::move(settle));
  g_free(json);
  return TRUE;
}

void free_call_signals(gpointer data, GClosure *) { delete static_cast<CallSignals *>(data); }

} // namespace

void connect_page_calls(Application::Impl &impl, WebKitUserContentManager *content,
                        const std::string &label) {
  for (auto [handler, form] : {std::pair{kMessageHandler, ReplyForm::value},
                               std::pair{kJsonMessageHandler, ReplyForm::json_text}}) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler,
                                                                           nullptr);
    const std::string signal = std::string("script-message-with-reply-received::") + handler;
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message),
                          new CallSignals{&impl, label, form}, &free_call_signals, GConnectFlags{});
  }
}

} // namespace shell

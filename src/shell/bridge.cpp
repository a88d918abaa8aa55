#include "shell/bridge.h"

#include <atomic>
#include <memory>
#include <string>

#include "util/json_reader.h"

namespace shell {

namespace {

// Owns the settle function; settles with an error if every copy of the reply
// is gone and none was called.
class Settlement {
public:
  explicit Settlement(Reply settle) : settle_(std::move(settle)) {}
  Settlement(const Settlement &) = delete;
  Settlement &operator=(const Settlement &) = delete;
  ~Settlement() {
    if (!done_.exchange(true))
      settle_(false, "the host command ended without a reply");
  }

  void operator()(bool ok, std::string payload) {
    if (done_.exchange(true))
      return;
    settle_(ok, std::move(payload));
  }

private:
  Reply settle_;
  std::atomic<bool> done_{false};
};

} // namespace

util::Result<BridgeCall> parse_call(std::string_view message_json) {
  // Counted on the page's text, before anything walks it: writing a value
  // out again (the arguments for the host commands, an event's payload into
  // the pages) takes the main thread's stack level by level.
  if (util::json::nesting_depth(message_json) > kMaxArgumentDepth + 1)
    return util::fail("invalid call: the arguments nest deeper than " +
                      std::to_string(kMaxArgumentDepth) + " levels");
  nlohmann::ordered_json message = nlohmann::ordered_json::parse(message_json, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return util::fail("invalid call: the message is not a JSON object");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string &>().empty())
    return util::fail("invalid call: \"cmd\" must be a non-empty string");
  BridgeCall call{cmd->get<std::string>(), nlohmann::ordered_json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null())
    call.args = std::move(*args);
  return call;
}

Reply settle_once(Reply settle) {
  auto settlement = std::make_shared<Settlement>(std::move(settle));
  return [settlement](bool ok, std::string payload) { (*settlement)(ok, std::move(payload)); };
}

util::Result<void> Router::add_operation(std::string name, Operation operation) {
  if (!name.starts_with(kOperationPrefix))
    return util::fail("operation \"" + name + "\" must start with \"shell:\"");
  if (operations_.contains(name))
    return util::fail("operation \"" + name + "\" is registered already");
  operations_.emplace(std::move(name), std::move(operation));
  return {};
}

bool Router::has_operation(std::string_view name) const { return operations_.contains(name); }

void Router::route(std::string_view window_label, bool own_page, std::string_view message_json,
                   Reply reply) const {
  Reply once = settle_once(std::move(reply));
  util::Result<BridgeCall> call = parse_call(message_json);
  if (!call) {
    once(false, call.error().message());
    return;
  }

  if (!call->cmd.starts_with(kOperationPrefix)) {
    // The notes are only for the application's own pages, never for content
    // that a view was led to from elsewhere.
    if (!own_page) {
      once(false, call->cmd + " not allowed on window \"" + std::string(window_label) +
                      "\": the page is not one of the application's own");
      return;
    }
    if (!commands_) {
      once(false, "no handler of host commands is installed");
      return;
    }
    commands_(std::move(call->cmd), call->args.dump(), std::move(once));
    return;
  }

  auto operation = operations_.find(call->cmd);
  if (operation == operations_.end()) {
    once(false, "unknown operation " + call->cmd);
    return;
  }
  if (!own_page) {
    once(false, call->cmd + " not allowed on window \"" + std::string(window_label) +
                    "\": the page is not one of the application's own");
    return;
  }
  if (!permissions_) {
    once(false, call->cmd + " not allowed on window \"" + std::string(window_label) +
                    "\": no permission set is installed");
    return;
  }
  if (util::Result<void> allowed = permissions_(window_label, call->cmd); !allowed) {
    once(false, allowed.error().message());
    return;
  }
  operation->second(
      OperationCall{std::string(window_label), std::move(call->args), std::move(once)});
}

} // namespace shell

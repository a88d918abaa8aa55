#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace shell {

// Settles one page call: ok with the reply as JSON text ("null" for none), or
// not ok with the error text the page's promise rejects with. May be called on
// any thread.
using Reply = std::function<void(bool ok, std::string payload)>;

// The one handler of the program's host commands. Called on the main thread;
// it must not block, and it calls `reply` exactly once, later, on any thread.
using CommandHandler = std::function<void(std::string name, std::string args_json, Reply reply)>;

// A built-in "shell:" operation, run on the main thread for the window whose
// page called it.
struct OperationCall {
  std::string window_label;
  // In the page's order of keys, which a payload passed on keeps.
  nlohmann::ordered_json args;
  Reply reply;
};
using Operation = std::function<void(OperationCall call)>;

// Whether the window `label` may call the built-in `operation`; the error is
// the refusal text the page sees.
using PermissionCheck =
    std::function<util::Result<void>(std::string_view label, std::string_view operation)>;

inline constexpr std::string_view kOperationPrefix = "shell:";

struct BridgeCall {
  std::string cmd;
  // In the order the page wrote its keys: the host commands' readers report
  // the first bad member of the text, so the order must reach them unchanged.
  nlohmann::ordered_json args;
};

// How deeply a call's arguments may nest, the argument object itself being
// the first level: as deep as the services' replies may.
inline constexpr std::size_t kMaxArgumentDepth = 128;

// Reads the page's message {cmd, args}; args defaults to {}. A message whose
// arguments nest deeper than kMaxArgumentDepth is refused before it is read.
[[nodiscard]] util::Result<BridgeCall> parse_call(std::string_view message_json);

// Wraps `settle` so that it runs exactly once: later calls are ignored, and a
// reply dropped without being called settles with an error, so that no page
// promise is left pending.
[[nodiscard]] Reply settle_once(Reply settle);

// Routes each page call: host commands to the command handler, built-in
// operations to their table after the permission check.
class Router {
public:
  void set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }
  void set_permission_check(PermissionCheck check) { permissions_ = std::move(check); }
  // Fails when `name` lacks the "shell:" prefix or is taken.
  [[nodiscard]] util::Result<void> add_operation(std::string name, Operation operation);
  [[nodiscard]] bool has_operation(std::string_view name) const;

  // `own_page`: the calling page is one of the application's own; pages from
  // anywhere else get neither host commands nor built-in operations.
  void route(std::string_view window_label, bool own_page, std::string_view message_json,
             Reply reply) const;

private:
  CommandHandler commands_;
  PermissionCheck permissions_;
  std::map<std::string, Operation, std::less<>> operations_;
};

} // namespace shell

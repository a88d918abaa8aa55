#include "commands/dispatcher.h"

#include <mutex>

namespace commands {
namespace {

// Stands in for the shell where there is none: no window is ever open.
class NoWindows final : public WindowService {
public:
  std::shared_ptr<WindowHandle> find(std::string_view) override { return nullptr; }
  util::Result<void> create(WindowSettings) override {
    return util::fail("Windows are not available in this host");
  }
};

} // namespace

const json::Value *Call::find_arg(std::string_view key) const {
  if (!args_.is_object())
    return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

util::Error Call::invalid_argument(std::string_view key, std::string_view reason) const {
  return util::Error("invalid argument `" + std::string(key) + "` for command `" +
                     std::string(command_) + "`: " + std::string(reason));
}

util::Error Call::state_not_registered(std::string_view key) const {
  return util::Error("state `" + std::string(key) + "` is not registered for command `" +
                     std::string(command_) + "`");
}

Dispatcher::Dispatcher(std::shared_ptr<Runtime> runtime, std::shared_ptr<StateRegistry> state,
                       std::shared_ptr<WindowService> windows)
    : runtime_(std::move(runtime)), state_(std::move(state)),
      windows_(windows ? std::move(windows) : std::make_shared<NoWindows>()) {}

bool Dispatcher::add(std::string name, Handler handler) {
  std::unique_lock guard(mutex_);
  return handlers_.try_emplace(std::move(name), std::make_shared<const Handler>(std::move(handler)))
      .second;
}

bool Dispatcher::has(std::string_view name) const {
  std::shared_lock guard(mutex_);
  return handlers_.contains(std::string(name));
}

void Dispatcher::dispatch(std::string name, std::string args_json, Reply reply) {
  std::shared_ptr<const Handler> handler;
  {
    std::shared_lock guard(mutex_);
    if (const auto it = handlers_.find(name); it != handlers_.end())
      handler = it->second;
  }
  if (!handler) {
    reply(false, "command `" + name + "` not found");
    return;
  }

  // The task keeps the shared objects alive; the runtime outlives its tasks.
  runtime_->spawn([name = std::move(name), args_json = std::move(args_json),
                   reply = std::move(reply), handler = std::move(handler), state = state_,
                   windows = windows_, runtime = runtime_.get()]() {
    util::Result<std::string> result = [&]() -> util::Result<std::string> {
      json::Value args;
      try {
        args = json::Value::parse(args_json);
      } catch (const std::exception &e) {
        return util::fail("invalid arguments for command `" + name + "`: " + e.what());
      }
      try {
        return (*handler)(Call(name, args, *state, *windows, *runtime));
      } catch (const std::exception &e) {
        return util::fail("command `" + name + "` failed: " + e.what());
      } catch (...) {
        return util::fail("command `" + name + "` failed");
      }
    }();
    if (result)
      reply(true, std::move(*result));
    else
      reply(false, result.error().message());
  });
}

} // namespace commands

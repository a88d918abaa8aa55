/*
 * Looks up a command by name, runs it as a task on the runtime and turns the outcome into a call
 * of its reply. dispatch finds the entry under a shared lock, then the task parses the argument
 * text and gives the handler a Call that only borrows the task's values. A plain handler's result
 * settles the reply in that task, while a network handler returns a second piece of work that
 * settles it from the network pool. Exceptions from either step become errors, so they reach the
 * page the same way as returned failures.
 */
#include "commands/dispatcher.h"

#include <future>
#include <mutex>

#include "util/log.h"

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

// Runs one step of a command, turning an escaped exception into its error.
template <typename F> auto guarded(const std::string &name, F step) -> std::invoke_result_t<F &> {
  // The failure converts to whatever Result type the step returns, so one wrapper serves handlers
  // that give text and network handlers that give work.
  try {
    return step();
  } catch (const std::exception &e) {
    return util::fail("command `" + name + "` failed: " + e.what());
  } catch (...) {
    return util::fail("command `" + name + "` failed");
  }
}

// The page is handed only the outermost message of a failure; the whole
// chain goes to the log, once per failed call, so that the causes beneath it
// (a credential store's or a database's own reason) are not lost.
void refuse(const Reply &reply, const std::string &name, const util::Error &error) {
  util::log::get("commands")->debug("command `{}` failed: {}", name, error.describe());
  reply(false, error.message());
}

void settle(const Reply &reply, const std::string &name, util::Result<std::string> result) {
  if (result)
    reply(true, std::move(*result));
  else
    refuse(reply, name, result.error());
}

} // namespace

const json::Value *Call::find_arg(std::string_view key) const {
  // Arguments that parse but are not an object, such as `[]` or `null`, count as having no keys,
  // so the caller reports a missing key.
  if (!args_.is_object())
    return nullptr;
  const auto it = args_.find(key);
  // The pointer leads into the parsed arguments and is valid only as long as they are.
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

// A null `windows` is replaced here, so the task in dispatch can dereference the pointer without a
// check.
Dispatcher::Dispatcher(std::shared_ptr<Runtime> runtime, std::shared_ptr<StateRegistry> state,
                       std::shared_ptr<WindowService> windows)
    : runtime_(std::move(runtime)), state_(std::move(state)),
      windows_(windows ? std::move(windows) : std::make_shared<NoWindows>()) {}

bool Dispatcher::add(std::string name, Handler handler) {
  std::unique_lock guard(mutex_);
  // An entry already under this name is kept and the new handler is dropped.
  return handlers_
      .try_emplace(std::move(name), std::make_shared<const Entry>(Entry{std::move(handler), {}}))
      .second;
}

bool Dispatcher::add_network(std::string name, NetworkHandler handler) {
  std::unique_lock guard(mutex_);
  // The plain handler stays empty, which is how the task in dispatch recognises a network command.
  return handlers_
      .try_emplace(std::move(name), std::make_shared<const Entry>(Entry{{}, std::move(handler)}))
      .second;
}

bool Dispatcher::has(std::string_view name) const {
  std::shared_lock guard(mutex_);
  return handlers_.contains(std::string(name));
}

void Dispatcher::dispatch(std::string name, std::string args_json, Reply reply) {
  // Copying the shared pointer lets the lock go before a reply or a handler runs, so neither can
  // block on it by calling back into the dispatcher.
  std::shared_ptr<const Entry> handler;
  {
    std::shared_lock guard(mutex_);
    if (const auto it = handlers_.find(name); it != handlers_.end())
      handler = it->second;
  }
  if (!handler) {
    refuse(reply, name, util::Error("command `" + name + "` not found"));
    return;
  }

  // The task keeps the shared objects alive; the runtime outlives its tasks.
  runtime_->spawn([name = std::move(name), args_json = std::move(args_json),
                   reply = std::move(reply), handler = std::move(handler), state = state_,
                   windows = windows_, runtime = runtime_.get()]() mutable {
    // Declared outside the try block because the Call below keeps a reference to it.
    json::Value args;
    try {
      args = json::Value::parse(args_json);
    } catch (const std::exception &e) {
      refuse(reply, name, util::Error("invalid arguments for command `" + name + "`: " + e.what()));
      return;
    }
    // The Call refers to this task's locals and captures, so network work that outlives the task
    // must own whatever it needs from it.
    const Call call(name, args, *state, *windows, *runtime);
    if (handler->handler) {
      settle(reply, name, guarded(name, [&] { return handler->handler(call); }));
      return;
    }
    auto work = guarded(name, [&] { return handler->network(call); });
    if (!work) {
      refuse(reply, name, work.error());
      return;
    }
    // Both the network work and the refusal below need the reply; moving it into the work alone
    // would leave nothing to answer with when the pool does not start it.
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    const bool started = runtime->spawn_network(
        [name, work = std::move(*work), shared_reply](std::stop_token stop) mutable {
          settle(*shared_reply, name, guarded(name, [&] { return work(stop); }));
        });
    // Without this the page's call would stay unsettled, as the work that holds the reply does not
    // run.
    if (!started)
      refuse(*shared_reply, name,
             Runtime::join_error(
                 std::make_exception_ptr(std::future_error(std::future_errc::broken_promise))));
  });
}

} // namespace commands

#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "commands/json_read.h"
#include "commands/runtime.h"
#include "commands/state_registry.h"
#include "commands/window_service.h"
#include "util/error.h"

namespace commands {

// How a page argument of type T is read; the records specialise it.
template <typename T> struct ArgDecoder;

template <> struct ArgDecoder<std::string> {
  static json::Decoded<std::string> decode(const json::Value &value) {
    return json::read_string(value);
  }
};

// One host-command call as its handler sees it: the page arguments, the
// shared state, the application handle and the runtime.
class Call {
public:
  Call(std::string_view command, const json::Value &args, const StateRegistry &state,
       WindowService &windows, Runtime &runtime)
      : command_(command), args_(args), state_(state), windows_(windows), runtime_(runtime) {}

  [[nodiscard]] std::string_view command() const { return command_; }

  // Decodes the page argument under `key`; a missing key or a value that
  // does not decode gives the invalid-argument error.
  template <typename T> [[nodiscard]] util::Result<T> arg(std::string_view key) const {
    const json::Value *value = find_arg(key);
    if (value == nullptr)
      return std::unexpected(
          invalid_argument(key, "missing required key `" + std::string(key) + "`"));
    auto decoded = ArgDecoder<T>::decode(*value);
    if (!decoded)
      return std::unexpected(invalid_argument(key, decoded.error()));
    return std::move(*decoded);
  }

  // The shared object of type T; `key` names it in the error when missing.
  template <typename T>
  [[nodiscard]] util::Result<std::shared_ptr<T>> state(std::string_view key) const {
    auto object = state_.find<T>();
    if (!object)
      return std::unexpected(state_not_registered(key));
    return object;
  }

  [[nodiscard]] WindowService &windows() const { return windows_; }
  [[nodiscard]] Runtime &runtime() const { return runtime_; }

private:
  [[nodiscard]] const json::Value *find_arg(std::string_view key) const;
  [[nodiscard]] util::Error invalid_argument(std::string_view key, std::string_view reason) const;
  [[nodiscard]] util::Error state_not_registered(std::string_view key) const;

  std::string_view command_;
  const json::Value &args_;
  const StateRegistry &state_;
  WindowService &windows_;
  Runtime &runtime_;
};

// Settles a page call: ok with the reply's compact JSON, or not ok with the
// error text. Called exactly once, from any thread.
using Reply = std::function<void(bool ok, std::string payload)>;

// A command's body: takes its parameters from the call in its parameter
// order, runs, and gives its result as compact JSON ("null" for none).
using Handler = std::function<util::Result<std::string>(const Call &call)>;

// The part of a command that waits on the network: it runs on the runtime's
// network pool, with a token that is requested at shutdown, and its result
// settles the call.
using NetworkWork = std::move_only_function<util::Result<std::string>(std::stop_token stop)>;

// A command whose body waits on the network: on the worker it takes its
// parameters and does its local steps, then hands the wait to the network
// pool, so that no worker is held while a service is slow.
using NetworkHandler = std::function<util::Result<NetworkWork>(const Call &call)>;

// Runs host commands by name as tasks on the runtime. Commands are added at
// start-up (see host_commands.h); afterwards dispatch may be called from the
// main thread at any rate: it only starts a task.
class Dispatcher {
public:
  // A null `windows` stands for a host without windows: no window is found
  // and none can be created.
  Dispatcher(std::shared_ptr<Runtime> runtime, std::shared_ptr<StateRegistry> state,
             std::shared_ptr<WindowService> windows = nullptr);

  // Adds a command; false when the name is taken already.
  bool add(std::string name, Handler handler);
  bool add_network(std::string name, NetworkHandler handler);
  [[nodiscard]] bool has(std::string_view name) const;

  // Starts the named command with `args_json` (a JSON object of named
  // arguments) and returns at once; `reply` settles the call from the task.
  // An unknown name is declined with the command-not-found error, and then
  // `reply` runs before dispatch returns, on the calling thread.
  void dispatch(std::string name, std::string args_json, Reply reply);

  [[nodiscard]] StateRegistry &state() const { return *state_; }
  [[nodiscard]] Runtime &runtime() const { return *runtime_; }

private:
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<WindowService> windows_;
  struct Entry {
    Handler handler;
    NetworkHandler network;
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> handlers_;
};

// The JSON reply of a command result; T has a `write_json(const T&,
// std::string&)` found by lookup, void answers null.
template <typename T> [[nodiscard]] util::Result<std::string> to_reply(util::Result<T> result) {
  if (!result)
    return std::unexpected(std::move(result).error());
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    std::string out;
    write_json(*result, out);
    return out;
  }
}

} // namespace commands

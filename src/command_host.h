#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace commands {
class Dispatcher;
class Runtime;
class StateRegistry;
namespace auth {
class PkceState;
}
} // namespace commands

namespace shell {
class Application;
class Builder;
} // namespace shell

namespace norvane {

class ShellWindows;

// The host commands beside the shell: the runtime they run on, their shared
// state, their view of the windows and the dispatcher that starts them.
class CommandHost {
public:
  // Zero sizes let the runtime pick them from the machine's cores.
  explicit CommandHost(std::size_t worker_threads = 0, std::size_t blocking_threads = 0);
  ~CommandHost();
  CommandHost(const CommandHost &) = delete;
  CommandHost &operator=(const CommandHost &) = delete;

  // Makes the dispatcher the builder's handler of host commands and adds the
  // setup step that opens the store and registers the sign-in state.
  void install(shell::Builder &builder);

  [[nodiscard]] commands::Dispatcher &dispatcher() { return *dispatcher_; }

  // For the URL opener: a sign-in whose address the browser could not open
  // ends at once, so that its listener does not hold the port until the next
  // attempt or the quit.
  [[nodiscard]] std::function<void(std::string_view url, std::string_view failure)>
  url_open_failed() const;

  // Runs the application's event loop until the last window has closed and
  // returns its exit status. The commands stop before the application goes:
  // a sign-in waiting for the browser is ended, tasks still running finish,
  // queued ones are dropped unrun, and the page calls of both stay unanswered.
  int run(std::unique_ptr<shell::Application> app);

private:
  std::shared_ptr<commands::Runtime> runtime_;
  std::shared_ptr<commands::StateRegistry> state_;
  std::shared_ptr<ShellWindows> windows_;
  std::shared_ptr<commands::Dispatcher> dispatcher_;
  std::shared_ptr<commands::auth::PkceState> pkce_;
};

} // namespace norvane

#include "command_host.h"

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "auth/auth_manager.h"
#include "commands/auth/auth_commands.h"
#include "commands/dispatcher.h"
#include "commands/host_commands.h"
#include "commands/runtime.h"
#include "commands/state_registry.h"
#include "commands/sync/sync_commands.h"
#include "commands/window_service.h"
#include "config.h"
#include "db/database.h"
#include "shell/application.h"
#include "util/log.h"

namespace norvane {

// The commands' view of the shell's windows. The application exists only
// after the builder has run, so it is attached late, and it is detached once
// no task runs any more, before it goes; while it is not attached no window
// is found and none can be made.
class ShellWindows final : public commands::WindowService {
public:
  void attach(shell::Application *app) { app_.store(app); }

  std::shared_ptr<commands::WindowHandle> find(std::string_view label) override {
    shell::Application *app = app_.load();
    if (app == nullptr || !app->has_window(label))
      return nullptr;
    return std::make_shared<Handle>(app, std::string(label));
  }

  util::Result<void> create(commands::WindowSettings settings) override {
    shell::Application *app = app_.load();
    if (app == nullptr)
      return util::fail("the application is not running");
    shell::WindowConfig config;
    config.label = std::move(settings.label);
    config.page = std::move(settings.url);
    config.title = std::move(settings.title);
    config.width = settings.width;
    config.height = settings.height;
    config.x = settings.x;
    config.y = settings.y;
    config.min_width = settings.min_width;
    config.min_height = settings.min_height;
    config.decorations = settings.decorations;
    config.transparent = settings.transparent;
    config.always_on_top = settings.always_on_top;
    config.keep_in_sight = settings.keep_in_sight;
    config.resizable = settings.resizable;
    config.visible = settings.visible;
    config.focus = settings.focused;
    config.ask_before_close = settings.ask_before_close;
    config.hold_early_keys = settings.hold_early_keys;
    config.show_once_loaded = settings.show_once_loaded;
    return app->create_window(std::move(config));
  }

private:
  class Handle final : public commands::WindowHandle {
  public:
    Handle(shell::Application *app, std::string label) : app_(app), label_(std::move(label)) {}
    util::Result<void> set_always_on_top(bool on_top) override {
      return app_->set_always_on_top(label_, on_top);
    }
    util::Result<void> set_focus() override { return app_->focus_window(label_); }
    util::Result<void> close() override { return app_->close_window(label_); }

  private:
    shell::Application *app_;
    std::string label_;
  };

  std::atomic<shell::Application *> app_{nullptr};
};

namespace {

// Opens the store and registers the shared state that the commands look up:
// the database, the one sign-in manager (with the settings read now) and the
// slot of a sign-in in progress, and the lock that lets one sync run at a time.
shell::SetupStep setup_step(std::shared_ptr<commands::StateRegistry> state,
                            std::shared_ptr<commands::auth::PkceState> pkce) {
  return [state = std::move(state),
          pkce = std::move(pkce)](shell::Application &app) -> util::Result<void> {
    const std::filesystem::path dir = TRY(app.app_data_dir());
    const std::filesystem::path path = dir / "notes.db";
    util::log::get("app")->info("Initializing database at {}",
                                nlohmann::json(path.string()).dump());
    util::Result<db::Database> database = db::Database::open(path);
    if (!database)
      return std::unexpected(std::move(database).error());
    state->manage(std::make_shared<db::Database>(std::move(*database)));

    // Settings that only a sign-in cannot use (see config::sign_in_refusal)
    // do not stop the start: the local notes need no account.
    auto settings = config::auth_settings();
    if (!settings)
      return util::fail("Authentication configuration failed: " + settings.error());
    state->manage(std::make_shared<auth::AuthManager>(std::move(*settings)));
    state->manage(pkce);
    state->manage(std::make_shared<commands::sync::SyncCommandState>());
    return {};
  };
}

} // namespace

CommandHost::CommandHost(std::size_t worker_threads, std::size_t blocking_threads)
    : runtime_(std::make_shared<commands::Runtime>(worker_threads, blocking_threads)),
      state_(std::make_shared<commands::StateRegistry>()),
      windows_(std::make_shared<ShellWindows>()),
      pkce_(std::make_shared<commands::auth::PkceState>()) {
  dispatcher_ = std::make_shared<commands::Dispatcher>(runtime_, state_, windows_);
  commands::register_host_commands(*dispatcher_);
}

CommandHost::~CommandHost() { runtime_->shutdown(); }

void CommandHost::install(shell::Builder &builder) {
  builder.invoke_handler(
      [dispatcher = dispatcher_](std::string name, std::string args, shell::Reply reply) {
        dispatcher->dispatch(std::move(name), std::move(args), std::move(reply));
      });
  builder.setup(setup_step(state_, pkce_));
}

std::function<void(std::string_view, std::string_view)> CommandHost::url_open_failed() const {
  return [pkce = pkce_](std::string_view url, std::string_view failure) {
    (void)commands::auth::end_unopened_flow(*pkce, url, failure);
  };
}

int CommandHost::run(std::unique_ptr<shell::Application> app) {
  windows_->attach(app.get());
  const int status = app->run();
  // A sign-in still waiting for the browser would hold its network thread,
  // and so the runtime's shutdown, for ever (the shutdown's stop request
  // ends it too); a start that comes now finds the state closed.
  pkce_->close();
  // Tasks still running may reach for the windows and answer their pages:
  // the application stays until every task has ended. Their replies find the
  // loop gone and are not delivered, as are those of the tasks dropped here.
  runtime_->shutdown();
  windows_->attach(nullptr);
  app.reset();
  return status;
}

} // namespace norvane

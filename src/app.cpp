#include "app.h"

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "auth/auth_manager.h"
#include "commands/auth/auth_commands.h"
#include "commands/dispatcher.h"
#include "commands/host_commands.h"
#include "commands/runtime.h"
#include "commands/state_registry.h"
#include "commands/window_service.h"
#include "config.h"
#include "db/database.h"
#include "shell/application.h"
#include "shell/embedded_ui.h"
#include "shell/permissions.h"
#include "shell/plugins/plugins.h"
#include "shell/settings.h"
#include "shell/thread.h"
#include "util/log.h"

namespace norvane {

namespace {

// The commands' view of the shell's windows. The application exists only
// after the builder has run, so it is attached late; until then no window is
// found and none can be made.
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
    config.decorations = settings.decorations;
    config.transparent = settings.transparent;
    config.always_on_top = settings.always_on_top;
    config.resizable = settings.resizable;
    config.visible = settings.visible;
    config.focus = settings.focused;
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

util::Result<shell::Context> build_context(bool automation) {
  shell::Context context;
  context.settings = TRY_CTX(shell::norvane_settings(), "Invalid application settings");
  context.assets = shell::embedded_ui();
  context.permissions =
      shell::permission_check(shell::PermissionSet(shell::norvane_grants(), automation));
  return context;
}

// Opens the store and registers the shared state that the commands look up:
// the database, the one sign-in manager (with the settings read now) and the
// slot of a sign-in in progress. The sync module registers its own beside it.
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
      return util::fail(database.error().message());
    state->manage(std::make_shared<db::Database>(std::move(*database)));

    auto settings = config::auth_config();
    if (!settings)
      return util::fail("Authentication configuration failed: " + settings.error());
    state->manage(std::make_shared<auth::AuthManager>(std::move(*settings)));
    state->manage(pkce);
    return {};
  };
}

bool automation_requested(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation")
      return true;
  return false;
}

} // namespace

int run(int argc, char **argv) {
  if (!util::log::install())
    shell::fatal("cannot install the log subscriber: one is installed already");

  shell::Builder builder;
  builder.plugin(shell::plugins::opener())
      .plugin(shell::plugins::global_shortcut())
      .plugin(shell::plugins::clipboard())
      .plugin(shell::plugins::shell())
      .plugin(shell::plugins::dialog())
      .plugin(shell::plugins::fs())
      .plugin(shell::plugins::http())
      .plugin(shell::plugins::notification())
      .plugin(shell::plugins::os())
      .plugin(shell::plugins::process());

  auto runtime = std::make_shared<commands::Runtime>();
  auto state = std::make_shared<commands::StateRegistry>();
  auto windows = std::make_shared<ShellWindows>();
  auto dispatcher = std::make_shared<commands::Dispatcher>(runtime, state, windows);
  commands::register_host_commands(*dispatcher);
  builder.invoke_handler([dispatcher](std::string name, std::string args, shell::Reply reply) {
    dispatcher->dispatch(std::move(name), std::move(args), std::move(reply));
  });
  auto pkce = std::make_shared<commands::auth::PkceState>();
  builder.setup(setup_step(state, pkce));
  const bool automation = automation_requested(argc, argv);
  builder.automation(automation);

  // The built-in data is large; its build gets a thread with a big stack.
  std::optional<util::Result<shell::Context>> context;
  if (auto started = shell::run_on_thread("norvane-context", shell::kContextStackBytes,
                                          [&] { context = build_context(automation); });
      !started)
    shell::fatal(started.error().message());
  if (!*context)
    shell::fatal("failed to build the application context: " + context->error().describe());

  util::Result<std::unique_ptr<shell::Application>> app = builder.build(std::move(**context));
  if (!app)
    shell::fatal("error while building the application: " + app.error().describe());
  windows->attach(app->get());
  const int status = (*app)->run();
  // A sign-in still waiting for the browser would hold its blocking thread,
  // and so the runtime's shutdown, for ever.
  pkce->close();
  return status;
}

} // namespace norvane

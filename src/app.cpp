/*
 * Starts the application in steps that build on each other: logging comes first, the builder then
 * collects plugins and host commands, the context is built on a thread of its own, and the
 * finished application is passed to the host, whose result is returned. A failed step ends in
 * shell::fatal, and the code after it relies on that call not returning.
 */
#include "app.h"

#include <memory>
#include <optional>
#include <string_view>

#include "command_host.h"
#include "shell/application.h"
#include "shell/embedded_ui.h"
#include "shell/permissions.h"
#include "shell/plugins/plugins.h"
#include "shell/settings.h"
#include "shell/thread.h"
#include "util/log.h"

namespace norvane {

namespace {

util::Result<shell::Context> build_context(bool automation) {
  shell::Context context;
  context.settings = TRY_CTX(shell::norvane_settings(), "Invalid application settings");
  context.assets = shell::embedded_ui();
  context.permissions =
      shell::permission_check(shell::PermissionSet(shell::norvane_grants(), automation));
  return context;
}

bool automation_requested(int argc, char **argv) {
  // Starts at 1 to pass over the program name; the match is exact, so "--automation=1" does not
  // count.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation")
      return true;
  return false;
}

} // namespace

int run(int argc, char **argv) {
  if (!util::log::install())
    shell::fatal("cannot install the log subscriber: one is installed already");

  // Declared ahead of the builder and therefore destroyed after it.
  CommandHost host;
  shell::Builder builder;
  builder.plugin(shell::plugins::opener(host.url_open_failed()))
      .plugin(shell::plugins::global_shortcut())
      .plugin(shell::plugins::clipboard())
      .plugin(shell::plugins::shell())
      .plugin(shell::plugins::dialog())
      .plugin(shell::plugins::fs())
      .plugin(shell::plugins::http())
      .plugin(shell::plugins::notification())
      .plugin(shell::plugins::os())
      .plugin(shell::plugins::process());
  host.install(builder);
  // Read once and used twice, by the builder and by the permission set in build_context, so that
  // the two agree.
  const bool automation = automation_requested(argc, argv);
  builder.automation(automation);

  // The built-in data is large; its build gets a thread with a big stack.
  std::optional<util::Result<shell::Context>> context;
  // The lambda fills a local of this function by reference, so the thread has to be finished when
  // run_on_thread returns; the dereference below counts on a filled optional.
  if (auto started = shell::run_on_thread("norvane-context", shell::kContextStackBytes,
                                          [&] { context = build_context(automation); });
      !started)
    shell::fatal(started.error().message());
  if (!*context)
    shell::fatal("failed to build the application context: " + context->error().describe());

  util::Result<std::unique_ptr<shell::Application>> app = builder.build(std::move(**context));
  if (!app)
    shell::fatal("error while building the application: " + app.error().describe());
  return host.run(std::move(*app));
}

} // namespace norvane

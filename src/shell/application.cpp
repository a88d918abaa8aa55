#include "shell/application.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <memory>
#include <sstream>
#include <string>

#include "shell/application_impl.h"
#include "shell/input_method.h"
#include "shell/paths.h"
#include "util/log.h"

namespace shell {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()> *>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()> *>(data); }

// The dialog of a fatal error while it is shown. Main thread.
GtkWidget *error_dialog = nullptr;

// Brings the error to the front, as a later start on the store asks;
// false when none is shown.
bool present_error() {
  if (error_dialog == nullptr)
    return false;
  present_to_user(GTK_WINDOW(error_dialog));
  return true;
}

// The fatal error for a user who started the application from a launcher
// and never sees its standard error: the same text, its causes beneath it, in
// a dialog of its own (`role`, and `what` for the log, tell a failed start
// apart). Returns once the dialog is closed, at once when no display can be
// opened.
void show_error_dialog(std::string_view message, const char *role, const char *what) {
  if (gdk_display_get_default() == nullptr) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr))
      return;
  }
  const std::string text(message);
  const std::size_t first_line_end = text.find('\n');
  GtkWidget *dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                             text.substr(0, first_line_end).c_str());
  if (first_line_end != std::string::npos) {
    std::string causes;
    std::istringstream lines(text.substr(first_line_end + 1));
    for (std::string line; std::getline(lines, line);)
      causes += (causes.empty() ? "" : "\n") +
                line.substr(std::min(line.find_first_not_of(' '), line.size()));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", causes.c_str());
  }
  GtkWindow *window = GTK_WINDOW(dialog);
  gtk_window_set_title(window, std::string(kProductName).c_str());
  // The only window of the application: one of its own in the task list.
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_window_set_role(window, role);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  util::log::get("shell")->info("the {} is shown in a dialog until it is closed", what);
  util::log::get("shell")->flush();
  // The end of the desktop session (SIGTERM) or an interrupt (SIGINT) closes
  // the dialog as its Close button does: nothing is left to save.
  const auto close_dialog = [](gpointer data) -> gboolean {
    gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_CLOSE);
    return G_SOURCE_CONTINUE;
  };
  const guint on_term = g_unix_signal_add(SIGTERM, close_dialog, dialog);
  const guint on_interrupt = g_unix_signal_add(SIGINT, close_dialog, dialog);
  // Its nested loop still serves the hand-over of a later start.
  error_dialog = dialog;
  gtk_dialog_run(GTK_DIALOG(dialog));
  error_dialog = nullptr;
  g_source_remove(on_term);
  g_source_remove(on_interrupt);
}

// The end of the desktop session (SIGTERM) and an interrupt (SIGINT) quit as
// the menu's Quit does, so that the note windows save first.
gboolean on_quit_signal(gpointer data) {
  util::log::get("shell")->info("asked to end by a signal");
  static_cast<Application::Impl *>(data)->quit();
  return G_SOURCE_CONTINUE;
}

} // namespace

// ---- Builder

Builder &Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder &Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder &Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder &Builder::automation(bool enabled) {
  automation_ = enabled;
  return *this;
}

util::Result<std::unique_ptr<Application>> Builder::build(Context context) {
  // Windows must be placeable, which Wayland does not allow: XWayland there.
  gdk_set_allowed_backends("x11");
  // IBus's module answers each key from its daemon later, by default: a
  // letter it composes (an accent and its letter, a word) then reaches the
  // page as soon as the daemon's answer is read, while the keys before it
  // that IBus let go wait in the toolkit's queue to be handed on one by one,
  // and on a busy machine it overtook them. Asked to answer each key before
  // the next is handled, it keeps them in order. fcitx5's module reads the
  // same setting. A user's own choice stands.
  g_setenv("IBUS_ENABLE_SYNC_MODE", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr))
    return util::fail("cannot open the X11 display (is DISPLAY set?)");
  g_set_application_name(context.settings.product_name.c_str());
  g_set_prgname("norvane");
  follow_input_contexts();

  auto impl = std::make_unique<Application::Impl>();
  impl->router.set_command_handler(std::move(handler_));
  impl->router.set_permission_check(context.permissions);
  impl->pages = TRY(PageSource::of_build(context.settings));
  impl->context = std::move(context);
  impl->setup = std::move(setup_);
  impl->automation = automation_;
  auto app = std::make_unique<Application>(std::move(impl));

  if (util::Result<void> core = install_core_operations(*app); !core)
    return std::unexpected(
        std::move(core).error().context("Failed to install the core operations"));
  for (auto &plugin : plugins_) {
    if (util::Result<void> installed = plugin->install(*app); !installed)
      return std::unexpected(std::move(installed).error().context("Failed to install plugin " +
                                                                  std::string(plugin->name())));
    app->impl().plugins.push_back(std::move(plugin));
  }
  plugins_.clear();
  return app;
}

// ---- Application

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
}

Application::~Application() = default;

int Application::run() {
  // A start on a store that a running process has open hands over to it and
  // ends here, before any window or the store is touched. Without a data
  // directory there is no store to guard; the setup step reports that.
  if (util::Result<std::filesystem::path> dir = app_data_dir()) {
    Impl *impl = impl_.get();
    impl->instance = std::make_unique<SingleInstance>();
    const std::string name = instance_bus_name(impl->context.settings.identifier, *dir);
    // A failed start has only its error to show.
    const auto show = [impl] {
      if (!present_error())
        impl->present_library();
    };
    if (impl->instance->claim(name, show) == SingleInstance::Role::handed_over)
      return 0;
  }

  auto start = [this] {
    // While the error is on screen the loop still runs: the windows made so
    // far go first, so that no page call is served, and a later start brings
    // the error to the front.
    auto fail_start = [this](const std::string &message) {
      impl_->quit();
      fatal(message);
    };
    for (const WindowConfig &config : impl_->context.settings.windows) {
      auto record = impl_->reserve(config.label);
      if (!record)
        fail_start("error while running the application: " + record.error().message());
      impl_->make_window(*record, config);
    }
    // Page calls arrive through this same loop, so none is served before
    // the setup step has returned.
    if (impl_->setup) {
      if (util::Result<void> done = impl_->setup(*this); !done)
        fail_start("error while running the application: setup step failed: " +
                   done.error().with_causes_beneath());
    }
    if (window_labels().empty())
      impl_->end_loop();
  };
  g_idle_add_full(G_PRIORITY_HIGH, &run_posted, new std::function<void()>(std::move(start)),
                  &free_posted);
  const guint on_term = g_unix_signal_add(SIGTERM, &on_quit_signal, impl_.get());
  const guint on_interrupt = g_unix_signal_add(SIGINT, &on_quit_signal, impl_.get());
  gtk_main();
  g_source_remove(on_term);
  g_source_remove(on_interrupt);
  impl_->queue->close();
  return impl_->exit_status;
}

const Settings &Application::settings() const { return impl_->context.settings; }
const AssetTable &Application::assets() const { return impl_->context.assets; }
Router &Application::router() { return impl_->router; }
bool Application::automation() const { return impl_->automation; }

util::Result<std::filesystem::path> Application::app_data_dir() const {
  return shell::app_data_dir(impl_->context.settings.identifier, process_env());
}

util::Result<void> Application::post(std::function<void()> work) {
  return impl_->post(std::move(work));
}

namespace {

void write_fatal_error(std::string_view message) {
  auto logger = util::log::get("shell");
  logger->error("{}", message);
  logger->flush();
  std::fflush(stdout);
  std::fprintf(stderr, "norvane: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

} // namespace

void report_fatal_error(std::string_view message) {
  write_fatal_error(message);
  show_error_dialog(message, "fatal-error", "error");
}

void fatal(std::string_view message) {
  write_fatal_error(message);
  show_error_dialog(message, "start-error", "start-up error");
  // No destructors: toolkit and web-process threads may still be running.
  std::_Exit(kFatalStatus);
}

} // namespace shell

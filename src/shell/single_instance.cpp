#include "shell/single_instance.h"

#include <gio/gio.h>
#include <system_error>

#include "util/log.h"

namespace shell {

std::string instance_bus_name(std::string_view identifier, const std::filesystem::path &data_dir) {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::weakly_canonical(data_dir, error);
  if (error)
    dir = data_dir.lexically_normal();
  // "dir/" and "dir" are one directory.
  if (!dir.has_filename() && dir.has_relative_path())
    dir = dir.parent_path();
  gchar *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, dir.c_str(), -1);
  // A label of a bus name may not begin with a digit; 64 bits of the digest
  // tell apart any two directories one user has.
  std::string name = std::string(identifier) + ".s" + std::string(digest, 16);
  g_free(digest);
  return name;
}

struct SingleInstance::State {
  GApplication *app = nullptr;
  std::function<void()> on_start_elsewhere;

  ~State() {
    if (app != nullptr)
      g_object_unref(app);
  }
};

SingleInstance::SingleInstance() : state_(std::make_unique<State>()) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::claim(const std::string &bus_name,
                                           std::function<void()> on_start_elsewhere) {
  auto logger = util::log::get("shell");
  if (!g_application_id_is_valid(bus_name.c_str())) {
    logger->warn("\"{}\" is not a bus name: this start runs alone", bus_name);
    return Role::alone;
  }
  State &state = *state_;
  state.on_start_elsewhere = std::move(on_start_elsewhere);
  state.app = g_application_new(bus_name.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GApplication *app = state.app;
  // A later start asks the owner of the name to activate.
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication *, gpointer data) {
                     util::log::get("shell")->info("started again: coming to the front");
                     static_cast<State *>(data)->on_start_elsewhere();
                   }),
                   &state);

  GError *error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    logger->warn("cannot take the bus name {} ({}): this start runs alone", bus_name,
                 error != nullptr ? error->message : "no reason given");
    g_clear_error(&error);
    return Role::alone;
  }
  GDBusConnection *bus = g_application_get_dbus_connection(app);
  if (bus == nullptr) {
    // GLib carries on without uniqueness when there is no session bus.
    logger->warn("no session bus: this start runs alone, and a second start would run beside it");
    return Role::alone;
  }
  if (!g_application_get_is_remote(app))
    return Role::primary;

  g_application_activate(app);
  // The activation is sent without waiting for an answer: it must have left
  // before this process ends.
  if (!g_dbus_connection_flush_sync(bus, nullptr, &error)) {
    logger->warn("cannot reach the running application ({})", error->message);
    g_clear_error(&error);
  }
  logger->info("the application runs already on this store: handed over to it");
  return Role::handed_over;
}

} // namespace shell

// The input method the toolkit types through, as far as the shell needs to
// know it: whether that is IBus's module, whether its daemon runs, and when
// the module has the input context of a new window's view.
//
// IBus's module asks its daemon for an input context when a view is
// realized, and the answer comes later. A key the module is handed
// meanwhile, with the view focused, waits in a queue of the module's own:
// past twenty the oldest are dropped, and once the context has come each
// queued key goes to the engine only. Answering each key at once (as the
// application asks IBus to), the module then drops every key the engine
// leaves to the application, which is every plain letter. The shell follows
// those requests on the module's own connection to its daemon (IBus's bus
// object is one per process, which the module shares), so that the keys it
// holds for a new window wait for that window's context.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/input_method.h"
#include "util/log.h"

namespace shell {

bool through_ibus() {
  static const bool ibus = [] {
    std::string module = g_getenv("GTK_IM_MODULE") != nullptr ? g_getenv("GTK_IM_MODULE") : "";
    if (module.empty()) {
      gchar *setting = nullptr;
      if (GtkSettings *settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-im-module", &setting, nullptr);
      module = setting != nullptr ? setting : "";
      g_free(setting);
    }
    return module.starts_with("ibus");
  }();
  return ibus;
}

bool ibus_running() {
  if (const char *address = g_getenv("IBUS_ADDRESS"); address != nullptr && address[0] != '\0')
    return true;
  // The machine's id as IBus reads it, D-Bus's own file first: the two can
  // differ.
  gchar *machine = nullptr;
  if (!g_file_get_contents("/var/lib/dbus/machine-id", &machine, nullptr, nullptr) &&
      !g_file_get_contents("/etc/machine-id", &machine, nullptr, nullptr))
    return false;
  std::string id = g_strstrip(machine);
  g_free(machine);
  // ":1.0" is display 1.
  std::string display = g_getenv("DISPLAY") != nullptr ? g_getenv("DISPLAY") : "";
  if (const auto colon = display.rfind(':'); colon != std::string::npos)
    display = display.substr(colon + 1);
  display = display.substr(0, display.find('.'));
  gchar *path = g_build_filename(g_get_user_config_dir(), "ibus", "bus",
                                 (id + "-unix-" + display).c_str(), nullptr);
  gchar *text = nullptr;
  const bool read = g_file_get_contents(path, &text, nullptr, nullptr);
  g_free(path);
  if (!read)
    return false;
  long pid = 0;
  gchar **lines = g_strsplit(text, "\n", -1);
  g_free(text);
  constexpr std::string_view kPidKey = "IBUS_DAEMON_PID=";
  for (gchar **line = lines; *line != nullptr; ++line)
    if (std::string_view(*line).starts_with(kPidKey))
      pid = std::strtol(*line + kPidKey.size(), nullptr, 10);
  g_strfreev(lines);
  return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

namespace {

// The IBus library the module is linked with, and the few calls of it the
// shell makes, found at run time: a shell that types through another input
// method, or none, needs no IBus.
constexpr const char *kIbusLibrary = "libibus-1.0.so.5";
using NewBus = GObject *(*)();
using BusConnection = GDBusConnection *(*)(GObject *);
using BusConnected = gboolean (*)(GObject *);

struct ContextWatch {
  std::mutex mutex;
  // Written on the connection's worker thread, under the mutex.
  std::set<guint32> asked;      // requests for a context, not yet answered
  std::set<std::string> coming; // contexts answered, not yet taken up
  guint32 latest_sent = 0;      // the latest message the worker has sent
  bool someone_waits = false;
  bool check_posted = false;
  // The main thread's alone.
  BusConnection connection_of = nullptr;
  GDBusConnection *connection = nullptr;
  guint filter = 0;
  std::vector<std::function<void()>> waiting;
};

// Never destroyed: the connection's worker thread may call the filter while
// the process ends.
ContextWatch &context_watch() {
  static auto *watch = new ContextWatch;
  return *watch;
}

gboolean check_waiting(gpointer);

// Under the mutex.
void post_check(ContextWatch &watch) {
  if (!watch.someone_waits || watch.check_posted)
    return;
  watch.check_posted = true;
  g_idle_add(&check_waiting, nullptr);
}

// On the connection's worker thread, for every message in or out. The module
// asks with CreateInputContext, and takes a context up, once it has its
// proxy, by setting its capabilities first: from then on it hands keys to
// the context instead of its queue.
GDBusMessage *on_message(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer) {
  ContextWatch &watch = context_watch();
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  std::lock_guard lock(watch.mutex);
  if (!incoming) {
    watch.latest_sent = std::max(watch.latest_sent, g_dbus_message_get_serial(message));
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      const char *member = g_dbus_message_get_member(message);
      const char *path = g_dbus_message_get_path(message);
      if (g_strcmp0(member, "CreateInputContext") == 0 &&
          g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.IBus") == 0)
        watch.asked.insert(g_dbus_message_get_serial(message));
      else if (g_strcmp0(member, "SetCapabilities") == 0 && path != nullptr)
        watch.coming.erase(path);
    }
    post_check(watch);
    return message;
  }
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR)
    return message;
  if (watch.asked.erase(g_dbus_message_get_reply_serial(message)) == 0)
    return message;
  GVariant *body = g_dbus_message_get_body(message);
  if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && body != nullptr &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(o)"))) {
    const char *path = nullptr;
    g_variant_get(body, "(&o)", &path);
    watch.coming.insert(path);
  }
  post_check(watch);
  return message;
}

bool made_now(ContextWatch &watch) {
  if (watch.connection == nullptr || g_dbus_connection_is_closed(watch.connection))
    return true;
  // Every message this thread has sent so far (the module's requests among
  // them) has passed the filter.
  const guint32 sent_here = g_dbus_connection_get_last_serial(watch.connection);
  std::lock_guard lock(watch.mutex);
  return watch.latest_sent >= sent_here && watch.asked.empty() && watch.coming.empty();
}

void run_waiting(ContextWatch &watch) {
  std::vector<std::function<void()>> waiting;
  waiting.swap(watch.waiting);
  {
    std::lock_guard lock(watch.mutex);
    watch.someone_waits = false;
  }
  for (auto &then : waiting)
    then();
}

gboolean check_waiting(gpointer) {
  ContextWatch &watch = context_watch();
  {
    std::lock_guard lock(watch.mutex);
    watch.check_posted = false;
  }
  if (!watch.waiting.empty() && made_now(watch))
    run_waiting(watch);
  return G_SOURCE_REMOVE;
}

void let_go_of_connection(ContextWatch &watch) {
  if (watch.connection != nullptr) {
    g_dbus_connection_remove_filter(watch.connection, watch.filter);
    g_object_unref(watch.connection);
    watch.connection = nullptr;
    watch.filter = 0;
  }
  std::lock_guard lock(watch.mutex);
  watch.asked.clear();
  watch.coming.clear();
  watch.latest_sent = 0;
}

// Runs ahead of the module's own handler when the shell made the bus object
// first: the requests the module makes on connecting pass the filter.
void on_bus_connected(GObject *bus, gpointer) {
  ContextWatch &watch = context_watch();
  let_go_of_connection(watch);
  GDBusConnection *connection = watch.connection_of(bus);
  if (connection == nullptr)
    return;
  watch.connection = G_DBUS_CONNECTION(g_object_ref(connection));
  watch.filter = g_dbus_connection_add_filter(connection, &on_message, nullptr, nullptr);
}

// The module falls back to the toolkit's own handling without its daemon:
// nothing is left to wait for.
void on_bus_disconnected(GObject *, gpointer) {
  ContextWatch &watch = context_watch();
  let_go_of_connection(watch);
  run_waiting(watch);
}

} // namespace

void follow_input_contexts() {
  if (!through_ibus())
    return;
  ContextWatch &watch = context_watch();
  if (watch.connection_of != nullptr)
    return;
  void *library = dlopen(kIbusLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    util::log::get("shell")->warn("typing through IBus, whose library {} is not there: {}",
                                  kIbusLibrary, dlerror());
    return;
  }
  auto new_bus = reinterpret_cast<NewBus>(dlsym(library, "ibus_bus_new_async_client"));
  auto connection_of = reinterpret_cast<BusConnection>(dlsym(library, "ibus_bus_get_connection"));
  auto connected = reinterpret_cast<BusConnected>(dlsym(library, "ibus_bus_is_connected"));
  if (new_bus == nullptr || connection_of == nullptr || connected == nullptr) {
    util::log::get("shell")->warn("typing through IBus, whose library lacks the calls the shell "
                                  "follows its input contexts with");
    return;
  }
  watch.connection_of = connection_of;
  // The one bus object of the process, which the module takes when it loads;
  // held for good.
  GObject *bus = new_bus();
  g_signal_connect(bus, "connected", G_CALLBACK(on_bus_connected), nullptr);
  g_signal_connect(bus, "disconnected", G_CALLBACK(on_bus_disconnected), nullptr);
  if (connected(bus))
    on_bus_connected(bus, nullptr);
}

bool input_contexts_made(std::function<void()> then) {
  ContextWatch &watch = context_watch();
  if (made_now(watch))
    return true;
  watch.waiting.push_back(std::move(then));
  std::lock_guard lock(watch.mutex);
  watch.someone_waits = true;
  // What made them may have passed the filter before anyone waited.
  post_check(watch);
  return false;
}

void forget_input_contexts_asked() {
  ContextWatch &watch = context_watch();
  {
    std::lock_guard lock(watch.mutex);
    watch.asked.clear();
    watch.coming.clear();
  }
  if (!watch.waiting.empty() && made_now(watch))
    run_waiting(watch);
}

} // namespace shell

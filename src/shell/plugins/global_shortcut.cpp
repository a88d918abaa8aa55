// Global shortcuts through X11 key grabs on the root window. The page that
// registers a shortcut hears its presses and releases as "shortcut" events.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <keybinder.h>
#include <map>

#include "shell/accelerator.h"
#include "shell/native.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/support.h"

namespace shell::plugins {

namespace {

struct Registration {
  std::string accelerator; // as the page gave it, and as its events name it
  std::string label;       // the window whose page registered it
  int id = 0;
  unsigned keycode = 0;
  bool down = false;
};

// Main thread only, like every operation.
struct Shortcuts {
  Application *app = nullptr;
  int next_id = 1;
  std::map<std::string, Registration> by_keystring;

  void send(const Registration &r, const char *state) {
    (void)app->emit_to(r.label, "shortcut",
                       {{"shortcut", r.accelerator}, {"id", r.id}, {"state", state}});
  }
};

Shortcuts &shortcuts() {
  static Shortcuts instance;
  return instance;
}

void pressed(const char *keystring, void *) {
  Shortcuts &s = shortcuts();
  auto it = s.by_keystring.find(keystring);
  if (it == s.by_keystring.end())
    return;
  it->second.down = true;
  // The press is the user's input to the window the page makes for it.
  note_user_input(*s.app, keybinder_get_current_event_time());
  s.send(it->second, "Pressed");
}

// The grab that delivered the press also delivers the release to the root
// window; the key grabber reports only presses.
GdkFilterReturn released(GdkXEvent *native, GdkEvent *, gpointer) {
  const auto *event = static_cast<XEvent *>(native);
  if (event->type != KeyRelease)
    return GDK_FILTER_CONTINUE;
  Shortcuts &s = shortcuts();
  for (auto &[keystring, r] : s.by_keystring) {
    if (r.down && r.keycode == event->xkey.keycode) {
      r.down = false;
      s.send(r, "Released");
    }
  }
  return GDK_FILTER_CONTINUE;
}

unsigned keycode_of(const std::string &keystring) {
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(keystring.c_str(), &keyval, &modifiers);
  GdkDisplay *display = gdk_display_get_default();
  if (keyval == 0 || display == nullptr || !GDK_IS_X11_DISPLAY(display))
    return 0;
  return XKeysymToKeycode(GDK_DISPLAY_XDISPLAY(display), keyval);
}

// Whether some key code of this display's keyboard gives the keystring's key:
// without one the key cannot be grabbed, and no other program is to blame.
bool on_keyboard(const std::string &keystring) {
  guint keyval = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(keystring.c_str(), &keyval, &modifiers);
  GdkDisplay *display = gdk_display_get_default();
  if (keyval == 0 || display == nullptr)
    return false;
  GdkKeymapKey *keys = nullptr;
  gint count = 0;
  const bool found = gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval,
                                                       &keys, &count) &&
                     count > 0;
  g_free(keys);
  return found;
}

void unbind(const std::string &keystring) {
  keybinder_unbind_all(keystring.c_str());
  shortcuts().by_keystring.erase(keystring);
}

struct RequestedShortcut {
  std::string accelerator; // as the page names it
  std::string keystring;   // as keybinder takes it
};

// Reads and translates the call's `shortcut`, answering the call when it cannot.
std::optional<RequestedShortcut> requested_shortcut(const OperationCall &call) {
  std::optional<std::string> accelerator = string_arg(call.args, "shortcut");
  if (!accelerator) {
    call.reply(false, "argument `shortcut` must be a string");
    return std::nullopt;
  }
  util::Result<std::string> keystring = translate_accelerator(*accelerator);
  if (!keystring) {
    call.reply(false, keystring.error().message());
    return std::nullopt;
  }
  return RequestedShortcut{std::move(*accelerator), std::move(*keystring)};
}

void register_shortcut(OperationCall call) {
  std::optional<RequestedShortcut> requested = requested_shortcut(call);
  if (!requested)
    return;
  const std::string &accelerator = requested->accelerator;
  const std::string &keystring = requested->keystring;
  Shortcuts &s = shortcuts();
  if (auto it = s.by_keystring.find(keystring); it != s.by_keystring.end()) {
    // The same page registering again (after a reload) takes it over.
    if (it->second.label != call.window_label) {
      call.reply(false, "the shortcut \"" + accelerator + "\" is already registered");
      return;
    }
    unbind(keystring);
  }
  const std::string refused = "the shortcut \"" + accelerator + "\" cannot be registered: ";
  if (!on_keyboard(keystring)) {
    call.reply(false, refused + "this keyboard has no " +
                          std::string(accelerator_key(accelerator)) + " key");
    return;
  }
  // The key is there: the X server refuses the grab only when another client
  // has it.
  if (!keybinder_bind(keystring.c_str(), &pressed, nullptr)) {
    call.reply(false, refused + "another program holds it");
    return;
  }
  s.by_keystring[keystring] =
      Registration{accelerator, call.window_label, s.next_id++, keycode_of(keystring), false};
  call.reply(true, "null");
}

void unregister_shortcut(OperationCall call) {
  std::optional<RequestedShortcut> requested = requested_shortcut(call);
  if (!requested)
    return;
  const std::string &accelerator = requested->accelerator;
  const std::string &keystring = requested->keystring;
  auto it = shortcuts().by_keystring.find(keystring);
  if (it == shortcuts().by_keystring.end() || it->second.label != call.window_label) {
    call.reply(false, "the shortcut \"" + accelerator + "\" is not registered");
    return;
  }
  unbind(keystring);
  call.reply(true, "null");
}

util::Result<void> install(Application &app) {
  shortcuts().app = &app;
  keybinder_init();
  // Match presses by key code and modifiers as grabbed: the translated
  // lookup misses shifted letters ("<Shift>N" arrives as "N").
  keybinder_set_use_cooked_accelerators(FALSE);
  gdk_window_add_filter(gdk_get_default_root_window(), &released, nullptr);
  TRY(app.router().add_operation("shell:shortcut.register", &register_shortcut));
  TRY(app.router().add_operation("shell:shortcut.unregister", &unregister_shortcut));
  // A window's shortcuts go with it: nobody would hear them.
  on_window_gone(app, [](const std::string &label) {
    std::vector<std::string> owned;
    for (const auto &[keystring, r] : shortcuts().by_keystring)
      if (r.label == label)
        owned.push_back(keystring);
    for (const auto &keystring : owned)
      unbind(keystring);
  });
  return {};
}

} // namespace

std::unique_ptr<Plugin> global_shortcut() {
  return std::make_unique<SimplePlugin>("global-shortcut", &install);
}

} // namespace shell::plugins

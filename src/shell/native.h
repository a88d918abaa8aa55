#pragma once

// For the shell's own plugins: the toolkit objects behind a window. Only
// files under src/shell/ include this.
#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <optional>
#include <string>
#include <string_view>
#include <webkit2/webkit2.h>

#include "shell/application.h"

namespace shell {

struct NativeWindow {
  GtkWindow *window;
  WebKitWebView *view;
};

// Main thread only; nothing while the window is not yet made or is gone.
[[nodiscard]] std::optional<NativeWindow> native_window(Application &app, std::string_view label);

// Sends a key marker behind the keys typed into the window so far (a window
// that asks before it closes); its number, or 0 when none can be sent. Main
// thread.
[[nodiscard]] std::uint64_t send_key_marker(Application &app, std::string_view label);

// A global shortcut's key press at the X server's `time`: a user's input
// that reached the application through its key grab, which the toolkit does
// not see. A window made after it for it (a note the shortcut creates)
// comes to the front with that time as its user's, where a window manager
// that prevents focus stealing would keep it behind the program the user
// typed in before. Main thread.
void note_user_input(Application &app, std::uint32_t time);
// Ends the composition in progress in the window as a loss of the keyboard
// does, then sends a key marker behind it; its number, or 0. Main thread.
[[nodiscard]] std::uint64_t end_composition(Application &app, std::string_view label);

// Told on the main thread when a window's toolkit objects are made (before
// it is shown) and when they are destroyed. Added before the event loop runs.
using WindowMadeListener = std::function<void(const std::string &label, NativeWindow window)>;
using WindowGoneListener = std::function<void(const std::string &label)>;
void on_window_made(Application &app, WindowMadeListener listener);
void on_window_gone(Application &app, WindowGoneListener listener);

// The operations of the shell's core: events between windows, control and
// queries of the calling window, and in automation runs the test queries.
[[nodiscard]] util::Result<void> install_core_operations(Application &app);

} // namespace shell

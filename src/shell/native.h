#pragma once

// For the shell's own plugins: the toolkit objects behind a window. Only
// files under src/shell/ include this.
#include <gtk/gtk.h>
#include <optional>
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

} // namespace shell

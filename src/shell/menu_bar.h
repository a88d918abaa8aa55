#pragma once

// The menu bar of the library window. Only files under src/shell/ include
// this.
#include "shell/application_impl.h"

namespace shell {

// Makes the menu bar of `window`, whose page is `view`, with its keyboard
// shortcuts; the caller packs it above the view. Main thread.
[[nodiscard]] GtkWidget *make_menu_bar(Application::Impl &impl, GtkWindow *window,
                                       WebKitWebView *view);

// Shows the About dialog over `parent`, or brings the open one to the front.
void show_about(const Settings &settings, GtkWindow *parent);

} // namespace shell

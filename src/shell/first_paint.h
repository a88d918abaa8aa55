#pragma once

// The start-up benchmark's measuring point, shared by the application and the
// bare web-view program it is compared with, so that both mean the same thing
// by "first paint". Only files under src/shell/ and bench/ include this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell {

// True when NORVANE_REPORT_FIRST_PAINT is "1"; read once.
[[nodiscard]] bool first_paint_requested();

// Writes "first-paint <microseconds of the monotonic clock>" to standard
// output once: at the first draw of `window` after `view` has finished
// loading its page. Main thread only.
void report_first_paint(GtkWidget *window, WebKitWebView *view);

} // namespace shell

#pragma once

// Resize edges for frameless windows: without decorations GTK 3 on X11 gives
// a window no edge to take hold of. Only files under src/shell/ include this.
#include <gtk/gtk.h>

namespace shell {

// Lets the pointer resize `window` from a thin band along its edges and
// corners, drawn over its content: the band catches presses before the web
// view does and shows the matching cursor, so the page keeps its whole
// area and its look. Main thread only; lives as long as the window.
void add_resize_border(GtkWindow *window);

} // namespace shell

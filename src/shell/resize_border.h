#pragma once

// Resize edges for frameless windows: without decorations GTK 3 on X11 gives
// a window no edge to take hold of. Only files under src/shell/ include this.
#include <gtk/gtk.h>

namespace shell {

// Lets the pointer resize `window` from a thin band along its edges and
// corners, drawn over its content: the band catches presses before the web
// view does and shows the matching cursor, so the page keeps its whole
// area and its look. The window is made no smaller than `min_width` x
// `min_height` (0: no bound), as its geometry hints also tell the window
// manager. Main thread only; lives as long as the window.
void add_resize_border(GtkWindow *window, int min_width = 0, int min_height = 0);

} // namespace shell

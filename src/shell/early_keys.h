#pragma once

// Keys typed into a new window before its page can take them (early_keys.cpp).
// Only files under src/shell/ include this.
#include <gtk/gtk.h>

namespace shell {

// From now on the window keeps its key events instead of handing them on,
// until release_early_keys; the key marker's presses wait behind the keys
// held before them.
void hold_early_keys(GtkWidget *window);

// Hands the held key events on in order, each along a typed key's own path,
// and lets later ones through. For the page's word that its opening field has
// the focus, and for a page that has gone or failed to load. Once only; a
// window that holds nothing is left alone.
void release_early_keys(GtkWidget *window);

} // namespace shell

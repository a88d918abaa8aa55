#pragma once

// Keys typed into a new window before its page can take them (early_keys.cpp).
// Only files under src/shell/ include this.
#include <cstdint>
#include <functional>
#include <gtk/gtk.h>

namespace shell {

// Sends a key press behind the keys handed on so far, through the window's
// input method, for the page to take; gives its number (its event's time),
// or 0 where none goes. Once the page has taken it, early_key_through.
using KeyThrough = std::function<std::uint32_t()>;

// From now on the window keeps its key events instead of handing them on,
// until release_early_keys; the key marker's presses wait behind the keys
// held before them. With `through`, each held key press that an input
// method answers later is taken through it before the next key goes on.
void hold_early_keys(GtkWidget *window, KeyThrough through = {});

// The page has taken the press that `through` sent last: the next held key
// goes on.
void early_key_through(GtkWidget *window);

// Hands the held key events on in order, each along a typed key's own path,
// and lets later ones through. For the page's word that its opening field has
// the focus, and for a page that has gone or failed to load. Once only; a
// window that holds nothing is left alone.
void release_early_keys(GtkWidget *window);

} // namespace shell

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace commands {

// An open window as the commands see it. Each request is handed to the main
// thread and returns at once; it fails only when it cannot be handed over
// (the event loop is gone). Called from worker threads.
class WindowHandle {
public:
  virtual ~WindowHandle() = default;
  [[nodiscard]] virtual util::Result<void> set_always_on_top(bool on_top) = 0;
  [[nodiscard]] virtual util::Result<void> set_focus() = 0;
  [[nodiscard]] virtual util::Result<void> close() = 0;
};

// Settings of a new web-view window; sizes and positions in logical units.
struct WindowSettings {
  std::string label;
  std::string url; // one of the application's own pages, e.g. "/?noteId=...&edit=false"
  std::string title;
  double width = 0;
  double height = 0;
  double x = 0;
  double y = 0;
  // The least size the user can give the window; 0 leaves it unbounded.
  double min_width = 0;
  double min_height = 0;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  // At x, y, unless the windows kept on top would hide it wholly there: then
  // where some of it shows.
  bool keep_in_sight = false;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
  // A close from outside (the window manager, a quit) lets the page save and
  // close the window itself first.
  bool ask_before_close = false;
  // Keys typed before the page is ready for them wait for it.
  bool hold_early_keys = false;
  // The window shows once its page has loaded.
  bool show_once_loaded = false;
};

// The application handle: the shell's windows, found by label. The shell
// implements it; tests use a double. Every member may be called from any
// thread.
class WindowService {
public:
  virtual ~WindowService() = default;
  // The open window with this label, or null. Answers at once.
  [[nodiscard]] virtual std::shared_ptr<WindowHandle> find(std::string_view label) = 0;
  // Hands the creation to the main thread; fails at once when the label is
  // not allowed or already taken, or the event loop is gone.
  [[nodiscard]] virtual util::Result<void> create(WindowSettings settings) = 0;
};

// The label of a note's own window.
[[nodiscard]] inline std::string note_window_label(std::string_view note_id) {
  return "note-" + std::string(note_id);
}

} // namespace commands

#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace shell {

struct Version {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre_release; // after "-", empty when none
  std::string build;       // after "+", empty when none

  [[nodiscard]] std::string text() const;
  friend bool operator==(const Version &, const Version &) = default;
};

// A semantic version "MAJOR.MINOR.PATCH[-pre][+build]", without leading zeros.
[[nodiscard]] util::Result<Version> parse_version(std::string_view text);

// How a window is made. Sizes and positions are logical pixels; the size is
// that of the content area.
struct WindowConfig {
  std::string label;
  std::string page; // one of the application's own pages, e.g. "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x; // both or neither; unset lets the system place it
  std::optional<double> y;
  // The least size the window takes, from the pointer or a request alike;
  // 0 leaves it unbounded.
  double min_width = 0;
  double min_height = 0;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  // A window placed at x, y that the application's windows kept on top would
  // hide there wholly opens where some of it shows (see in_sight); one kept
  // on top itself opens above them.
  bool keep_in_sight = false;
  bool visible = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool zoom_hotkeys = false;
  bool menu_bar = false; // the application's menu bar above the page
  bool javascript = true;
  // A close that does not come from the page itself (the window manager, a
  // quit) first asks the page to close the window, so that it can save what
  // it holds (see Application).
  bool ask_before_close = false;
  // Keys typed before the page has focused the field it opens with are held
  // and handed to it then (the page's "shell:window.keys_ready").
  bool hold_early_keys = false;
  // A visible window maps once its page has loaded (or failed to, or lost
  // its process), not at once.
  bool show_once_loaded = false;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  unsigned width = 0;
  unsigned height = 0;
  std::span<const unsigned char> rgba; // rows from the top, 4 bytes a pixel
};

// The name the user knows the application by: window titles, the menu bar,
// the dialog of a failed start.
inline constexpr std::string_view kProductName = "Norvane";

// Fixed when the application is built; nothing changes them at run time.
struct Settings {
  std::string product_name;
  Version version;
  std::string identifier;            // reverse-domain; names the per-user directories
  std::vector<WindowConfig> windows; // created when the event loop starts
  PackageInfo package;
  Icon icon;
  std::string
      dev_url; // the development server, used instead of the embedded pages by development builds
};

// The application's own settings. Fails when a built-in constant (the
// version, the development address) is malformed.
[[nodiscard]] util::Result<Settings> norvane_settings();

// The 32 x 32 RGBA window icon compiled into the executable.
[[nodiscard]] std::span<const unsigned char> window_icon_rgba();

} // namespace shell

#include "shell/resize_border.h"
#include "shell/event_hooks.h"

#include <gdk/gdkx.h>
#include <optional>

#include "shell/placement.h"

namespace shell {

namespace {

// Thin enough to leave the page's scroll bar its thumb, wide enough to hit.
constexpr int kEdge = 4;
// A corner reaches this far along each side, so that it is easy to find.
constexpr int kCorner = 14;

// The edge or corner under a point of a window `width` x `height`, in the
// window's own coordinates; nothing inside the band.
std::optional<GdkWindowEdge> edge_at(double x, double y, int width, int height) {
  const bool left = x < kEdge, right = x >= width - kEdge;
  const bool top = y < kEdge, bottom = y >= height - kEdge;
  const bool near_left = x < kCorner, near_right = x >= width - kCorner;
  const bool near_top = y < kCorner, near_bottom = y >= height - kCorner;
  if ((top && near_left) || (left && near_top))
    return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top))
    return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom))
    return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom))
    return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top)
    return GDK_WINDOW_EDGE_NORTH;
  if (bottom)
    return GDK_WINDOW_EDGE_SOUTH;
  if (left)
    return GDK_WINDOW_EDGE_WEST;
  if (right)
    return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

const char *cursor_name(GdkWindowEdge edge) {
  switch (edge) {
  case GDK_WINDOW_EDGE_NORTH_WEST:
    return "nw-resize";
  case GDK_WINDOW_EDGE_NORTH:
    return "n-resize";
  case GDK_WINDOW_EDGE_NORTH_EAST:
    return "ne-resize";
  case GDK_WINDOW_EDGE_WEST:
    return "w-resize";
  case GDK_WINDOW_EDGE_EAST:
    return "e-resize";
  case GDK_WINDOW_EDGE_SOUTH_WEST:
    return "sw-resize";
  case GDK_WINDOW_EDGE_SOUTH:
    return "s-resize";
  case GDK_WINDOW_EDGE_SOUTH_EAST:
    return "se-resize";
  }
  return "default";
}

Sides sides_of(GdkWindowEdge edge) {
  switch (edge) {
  case GDK_WINDOW_EDGE_NORTH_WEST:
    return {.left = true, .top = true};
  case GDK_WINDOW_EDGE_NORTH:
    return {.top = true};
  case GDK_WINDOW_EDGE_NORTH_EAST:
    return {.top = true, .right = true};
  case GDK_WINDOW_EDGE_WEST:
    return {.left = true};
  case GDK_WINDOW_EDGE_EAST:
    return {.right = true};
  case GDK_WINDOW_EDGE_SOUTH_WEST:
    return {.left = true, .bottom = true};
  case GDK_WINDOW_EDGE_SOUTH:
    return {.bottom = true};
  case GDK_WINDOW_EDGE_SOUTH_EAST:
    return {.right = true, .bottom = true};
  }
  return {};
}

// A resize the border drives itself: the edge taken, where the pointer took
// it, and the window's place and size then, all in logical units.
struct Drag {
  GdkWindowEdge edge;
  int pointer_x = 0;
  int pointer_y = 0;
  Rect start;
};

// The cursor the band replaced on the window under the pointer, given back
// when the pointer leaves the band: the web view sets a cursor only when the
// page asks for another one.
struct Border {
  int min_width = 0;
  int min_height = 0;
  std::optional<Drag> drag;
  std::optional<GdkWindowEdge> shown;
  GdkWindow *under = nullptr;
  GdkCursor *replaced = nullptr;

  void show(GdkWindow *window, GdkWindowEdge edge) {
    if (shown == edge && under == window)
      return;
    if (under != window) {
      hide();
      under = GDK_WINDOW(g_object_ref(window));
      GdkCursor *current = gdk_window_get_cursor(window);
      replaced = current != nullptr ? GDK_CURSOR(g_object_ref(current)) : nullptr;
    }
    GdkCursor *cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_name(edge));
    gdk_window_set_cursor(window, cursor);
    if (cursor != nullptr)
      g_object_unref(cursor);
    shown = edge;
  }

  void hide() {
    if (under != nullptr) {
      if (!gdk_window_is_destroyed(under))
        gdk_window_set_cursor(under, replaced);
      g_object_unref(under);
    }
    if (replaced != nullptr)
      g_object_unref(replaced);
    under = nullptr;
    replaced = nullptr;
    shown.reset();
  }
};

// The pointer's place in the top-level window's coordinates; events come
// from whichever child window is under it.
std::optional<GdkWindowEdge> edge_of(GtkWidget *widget, double x_root, double y_root) {
  GdkWindow *top = gtk_widget_get_window(widget);
  if (top == nullptr || !gtk_window_get_resizable(GTK_WINDOW(widget)))
    return std::nullopt;
  const GdkWindowState state = gdk_window_get_state(top);
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0)
    return std::nullopt;
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(top, &origin_x, &origin_y);
  return edge_at(x_root - origin_x, y_root - origin_y, gdk_window_get_width(top),
                 gdk_window_get_height(top));
}

constexpr const char *kBorderKey = "norvane-resize-border";

// Whether the window manager drives a resize asked of it. Without one GDK
// stands in, and a window it shrinks past its least size by the left or top
// side slides on after the pointer: the border drives those resizes itself.
bool manager_resizes(GtkWidget *widget) {
  GdkScreen *screen = gtk_widget_get_screen(widget);
  return !GDK_IS_X11_SCREEN(screen) ||
         gdk_x11_screen_supports_net_wm_hint(
             screen, gdk_atom_intern_static_string("_NET_WM_MOVERESIZE")) != FALSE;
}

// Takes the pointer for a resize from `edge`: every pointer event goes to the
// window until the button is let go.
void start_drag(GtkWidget *widget, Border *border, GdkWindowEdge edge, GdkEvent *event) {
  GdkWindow *top = gtk_widget_get_window(widget);
  GdkCursor *cursor = gdk_cursor_new_from_name(gdk_window_get_display(top), cursor_name(edge));
  const GdkGrabStatus grabbed =
      gdk_seat_grab(gdk_event_get_seat(event), top, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, cursor,
                    event, nullptr, nullptr);
  if (cursor != nullptr)
    g_object_unref(cursor);
  if (grabbed != GDK_GRAB_SUCCESS)
    return;
  Rect start{0, 0, gdk_window_get_width(top), gdk_window_get_height(top)};
  gdk_window_get_origin(top, &start.x, &start.y);
  border->drag = Drag{edge, static_cast<int>(event->button.x_root),
                      static_cast<int>(event->button.y_root), start};
}

// An event of a resize the border drives; all pointer events are its own
// until the button is let go.
bool follow_drag(GtkWidget *widget, Border *border, GdkEvent *event) {
  switch (event->type) {
  case GDK_MOTION_NOTIFY: {
    const Drag &drag = *border->drag;
    const Rect place = resized(drag.start, sides_of(drag.edge),
                               static_cast<int>(event->motion.x_root) - drag.pointer_x,
                               static_cast<int>(event->motion.y_root) - drag.pointer_y,
                               border->min_width, border->min_height);
    gdk_window_move_resize(gtk_widget_get_window(widget), place.x, place.y, place.width,
                           place.height);
    return true;
  }
  case GDK_BUTTON_RELEASE:
    if (event->button.button == GDK_BUTTON_PRIMARY) {
      border->drag.reset();
      gdk_seat_ungrab(gdk_event_get_seat(event));
    }
    return true;
  case GDK_GRAB_BROKEN:
    // The press's own grab gives way to the border's; another one ends it.
    if (event->grab_broken.implicit == FALSE && event->grab_broken.keyboard == FALSE)
      border->drag.reset();
    return false;
  case GDK_LEAVE_NOTIFY:
    return false;
  default:
    return true;
  }
}

// Handles an event of a window with a border before GTK hands it to the web
// view under the pointer; true keeps it from the page.
bool take_event(GtkWidget *widget, Border *border, GdkEvent *event) {
  // A modal dialog's grab leaves the window alone.
  if (GtkWidget *grab = gtk_grab_get_current();
      grab != nullptr && gtk_widget_get_toplevel(grab) != widget)
    return false;
  if (border->drag)
    return follow_drag(widget, border, event);
  switch (event->type) {
  case GDK_MOTION_NOTIFY: {
    // While a button is held the page owns the drag (a text selection).
    if ((event->motion.state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0)
      return false;
    std::optional<GdkWindowEdge> edge = edge_of(widget, event->motion.x_root, event->motion.y_root);
    if (!edge) {
      border->hide();
      return false;
    }
    border->show(event->motion.window, *edge);
    return true;
  }
  case GDK_LEAVE_NOTIFY:
    border->hide();
    return false;
  case GDK_BUTTON_PRESS:
  case GDK_2BUTTON_PRESS:
  case GDK_3BUTTON_PRESS: {
    // Other buttons still reach the page.
    if (event->button.button != GDK_BUTTON_PRIMARY)
      return false;
    std::optional<GdkWindowEdge> edge = edge_of(widget, event->button.x_root, event->button.y_root);
    if (!edge)
      return false;
    if (event->type == GDK_BUTTON_PRESS) {
      border->hide();
      // The window manager takes the drag from here, keeping the window's
      // least size; without one the border drives it.
      if (manager_resizes(widget))
        gtk_window_begin_resize_drag(GTK_WINDOW(widget), *edge, GDK_BUTTON_PRIMARY,
                                     static_cast<int>(event->button.x_root),
                                     static_cast<int>(event->button.y_root), event->button.time);
      else
        start_drag(widget, border, *edge, event);
    }
    return true;
  }
  default:
    return false;
  }
}

// GTK 3 has no public capturing phase, so the border looks at every event
// before GTK dispatches it; the web view takes the pointer over its whole area.
bool on_any_event(GdkEvent *event) {
  const bool pointer = event->type == GDK_MOTION_NOTIFY || event->type == GDK_LEAVE_NOTIFY ||
                       event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
                       event->type == GDK_3BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE ||
                       event->type == GDK_GRAB_BROKEN;
  if (pointer && event->any.window != nullptr) {
    gpointer owner = nullptr;
    gdk_window_get_user_data(gdk_window_get_toplevel(event->any.window), &owner);
    if (owner != nullptr && GTK_IS_WINDOW(owner)) {
      auto *border = static_cast<Border *>(g_object_get_data(G_OBJECT(owner), kBorderKey));
      if (border != nullptr && take_event(GTK_WIDGET(owner), border, event))
        return true;
    }
  }
  return false;
}

void free_border(gpointer data) {
  auto *border = static_cast<Border *>(data);
  border->hide();
  delete border;
}

} // namespace

void add_resize_border(GtkWindow *window, int min_width, int min_height) {
  add_event_hook(&on_any_event);
  auto *border = new Border{};
  border->min_width = min_width;
  border->min_height = min_height;
  g_object_set_data_full(G_OBJECT(window), kBorderKey, border, &free_border);
}

} // namespace shell

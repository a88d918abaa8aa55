#include "commands/windows/window_commands.h"

#include <algorithm>

#include "db/repository/notes_repository.h"
#include "db/repository/window_placement_repository.h"

namespace commands::windows {

namespace {

using db::repository::NotesRepository;
using db::repository::WindowPlacementRepository;

struct Opening {
  std::optional<db::models::WindowPlacement> placement;
  bool pinned = false;
};

} // namespace

std::string note_page(const std::string &note_id, bool edit) {
  return "/?noteId=" + note_id + "&edit=" + (edit ? "true" : "false");
}

util::Result<void> open_note_window(Runtime &runtime, WindowService &windows,
                                    OpenNoteWindowRequest request, const db::Database &db) {
  const std::string label = note_window_label(request.note_id);
  const Opening opening =
      TRY(runtime.run_blocking([db, note_id = request.note_id]() -> util::Result<Opening> {
        Opening found;
        found.placement = TRY(WindowPlacementRepository(db).get(note_id));
        // A note of another owner, or none, still gets a window, not on top.
        auto note = TRY(NotesRepository(db).get_by_id(note_id));
        found.pinned = note && note->note.pinned;
        return found;
      }));

  if (auto window = windows.find(label)) {
    // The open window keeps its place, size and page.
    TRY(window->set_always_on_top(opening.pinned));
    return window->set_focus();
  }

  WindowSettings settings;
  settings.label = label;
  settings.url = note_page(request.note_id, request.edit);
  settings.title = kNoteWindowTitle;
  // A size saved below the least one (from before there was one) opens at
  // the least one; the row keeps what it holds until the page saves anew.
  settings.width =
      std::max<double>(opening.placement ? opening.placement->width : kDefaultWidth, kMinWidth);
  settings.height =
      std::max<double>(opening.placement ? opening.placement->height : kDefaultHeight, kMinHeight);
  settings.min_width = kMinWidth;
  settings.min_height = kMinHeight;
  settings.x = opening.placement ? opening.placement->x : kDefaultX;
  settings.y = opening.placement ? opening.placement->y : kDefaultY;
  settings.decorations = false;
  settings.transparent = true;
  settings.always_on_top = opening.pinned;
  // A stored place is where the user left the window; the default one may
  // lie under a pinned note.
  settings.keep_in_sight = !opening.placement;
  settings.resizable = true;
  settings.visible = true;
  settings.focused = true;
  // What the user typed in the last moments before a close from outside is
  // still to be saved by the page.
  settings.ask_before_close = true;
  // The user types as soon as the window shows, before the page has drawn
  // the note and focused its title.
  settings.hold_early_keys = true;
  // Shown before its page has loaded, the window's first draw waits for a
  // frame from the page's process, which waits for the main loop to serve
  // the page's files: the window showed "Loading…" and took no click for
  // half a second or more.
  settings.show_once_loaded = true;
  // A second open racing this one finds the label taken and fails here.
  return windows.create(std::move(settings));
}

util::Result<void> close_note_window(WindowService &windows, const std::string &note_id) {
  if (auto window = windows.find(note_window_label(note_id)))
    return window->close();
  return {};
}

util::Result<void> save_window_position(Runtime &runtime, WindowPositionUpdate request,
                                        const db::Database &db) {
  return runtime.run_blocking([db, request = std::move(request)]() -> util::Result<void> {
    return WindowPlacementRepository(db).upsert(db::models::WindowPlacement{
        .note_id = request.note_id,
        .x = request.x,
        .y = request.y,
        .width = request.width,
        .height = request.height,
        .always_on_top = true,
        .display_index = std::nullopt,
    });
  });
}

void register_commands(Dispatcher &dispatcher) {
  dispatcher.add("open_note_window", [](const Call &call) -> util::Result<std::string> {
    auto request = TRY(call.arg<OpenNoteWindowRequest>("request"));
    auto db = TRY(call.state<db::Database>("db"));
    return to_reply(open_note_window(call.runtime(), call.windows(), std::move(request), *db));
  });
  dispatcher.add("close_note_window", [](const Call &call) -> util::Result<std::string> {
    auto note_id = TRY(call.arg<std::string>("noteId"));
    return to_reply(close_note_window(call.windows(), note_id));
  });
  dispatcher.add("save_window_position", [](const Call &call) -> util::Result<std::string> {
    auto request = TRY(call.arg<WindowPositionUpdate>("request"));
    auto db = TRY(call.state<db::Database>("db"));
    return to_reply(save_window_position(call.runtime(), std::move(request), *db));
  });
}

} // namespace commands::windows

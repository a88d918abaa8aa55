#pragma once

#include <string>

#include "commands/dispatcher.h"
#include "commands/windows/records.h"
#include "db/database.h"

namespace commands::windows {

// A note window's settings without a saved placement.
inline constexpr double kDefaultWidth = 350;
inline constexpr double kDefaultHeight = 400;
inline constexpr double kDefaultX = 100;
inline constexpr double kDefaultY = 100;
inline constexpr const char *kNoteWindowTitle = "Norvane";
// The least size of a note window. Across: the header's paddings (23), its
// Edit button (42), three 27-wide buttons, four 6-wide gaps and the card's
// two borders come to 172, and the drag handle keeps 68 of it, room for its
// 60-wide label and to take hold of. Down: the 42-high header and the
// borders, the content's paddings (36) and a line of the note (21) come to
// 101, and a little to spare.
inline constexpr double kMinWidth = 240;
inline constexpr double kMinHeight = 110;

// "/?noteId=<id>&edit=true|false"; the id goes in unchanged.
[[nodiscard]] std::string note_page(const std::string &note_id, bool edit);

// Brings the note's open window to the front (on top exactly when the note is
// pinned), or makes one at the saved placement (no smaller than the least
// size); without one, at the default place, or nearby where pinned notes'
// windows do not hide it. Waits for no window work.
[[nodiscard]] util::Result<void> open_note_window(Runtime &runtime, WindowService &windows,
                                                  OpenNoteWindowRequest request,
                                                  const db::Database &db);
// Asks the note's window to close, as its close control would; no window, no work.
[[nodiscard]] util::Result<void> close_note_window(WindowService &windows,
                                                   const std::string &note_id);
// Stores the window's placement as sent; the note need not exist.
[[nodiscard]] util::Result<void>
save_window_position(Runtime &runtime, WindowPositionUpdate request, const db::Database &db);

void register_commands(Dispatcher &dispatcher);

} // namespace commands::windows

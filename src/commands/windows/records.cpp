/*
 * Decodes the requests of the window commands from JSON. Each table entry pairs a field's name
 * with a reader that stores the value in the record, and json::read_record applies the table; the
 * ArgDecoder specializations lead here from call.arg.
 */
#include "commands/windows/records.h"

#include <array>

namespace commands::windows {

namespace {

using json::Field;
using json::into;
using json::Value;

// {"noteId":"a"} gives note_id "a" and edit false.
constexpr std::array<Field<OpenNoteWindowRequest>, 2> open_fields{{
    {"noteId", true,
     [](const Value &v, OpenNoteWindowRequest &r) {
       return into(json::read_string(v), r.note_id);
     }},
    // Absent means false; null is a wrong type, not an absence.
    {"edit", false,
     [](const Value &v, OpenNoteWindowRequest &r) { return into(json::read_bool(v), r.edit); },
     false},
}};

// All five fields are required, so a frame without its height is refused, not filled with 0.
constexpr std::array<Field<WindowPositionUpdate>, 5> position_fields{{
    {"noteId", true,
     [](const Value &v, WindowPositionUpdate &r) { return into(json::read_string(v), r.note_id); }},
    {"x", true,
     [](const Value &v, WindowPositionUpdate &r) { return into(json::read_i32(v), r.x); }},
    {"y", true,
     [](const Value &v, WindowPositionUpdate &r) { return into(json::read_i32(v), r.y); }},
    {"width", true,
     [](const Value &v, WindowPositionUpdate &r) { return into(json::read_i32(v), r.width); }},
    {"height", true,
     [](const Value &v, WindowPositionUpdate &r) { return into(json::read_i32(v), r.height); }},
}};

} // namespace

json::Decoded<OpenNoteWindowRequest> read_open_note_window_request(const Value &value) {
  return json::read_record(value, "OpenNoteWindowRequest", open_fields, 1);
}

// Sizes aren't raised to the least one here: a width of 200 is kept, and open_note_window later
// opens at 240.
json::Decoded<WindowPositionUpdate> read_window_position_update(const Value &value) {
  return json::read_record(value, "WindowPositionUpdate", position_fields);
}

} // namespace commands::windows

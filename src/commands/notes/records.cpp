/*
 * Turns the page's JSON into note records and writes notes back as compact JSON. Reading is table
 * driven: json::read_record gets a table of keys and setters for each record. Writing goes over
 * the data twice: a Room is summed from the string lengths first, then a raw char pointer moves
 * along as put, put_int and write_string fill that room without being told where it ends. The
 * frame constants, the room functions and the writers therefore have to change together. The
 * conversions at the end move stored notes into responses and copy request items into stored ones.
 */
#include "commands/notes/records.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "api/json_text.h"

namespace commands::notes {
namespace {

using json::Decoded;
using json::Field;
using json::into;
using json::Value;

// Uses read_checklist_item, which the header declares, because its definition has to come after
// the item table below.
Decoded<std::vector<ChecklistItemResponse>> read_items(const Value &value) {
  return json::read_list(value, read_checklist_item);
}

// An entry holds the JSON key, a flag and a setter that decodes the value into one member. In all
// three tables the flag is false exactly where the member is a std::optional, which can express
// that nothing was given; a plain member has no such state.
constexpr std::array<Field<ChecklistItemResponse>, 4> checklist_item_fields{{
    {"id", true,
     [](const Value &v, ChecklistItemResponse &r) { return into(json::read_string(v), r.id); }},
    {"text", true,
     [](const Value &v, ChecklistItemResponse &r) { return into(json::read_string(v), r.text); }},
    {"completed", true,
     [](const Value &v, ChecklistItemResponse &r) {
       return into(json::read_bool(v), r.completed);
     }},
    {"position", true,
     [](const Value &v, ChecklistItemResponse &r) { return into(json::read_i32(v), r.position); }},
}};

// The keys are the page's names, so "type" fills note_type. The entries stand in member order,
// which the header gives as the order of the array form, so a new member needs its entry at the
// same place here.
constexpr std::array<Field<CreateNoteCommand>, 6> create_fields{{
    {"id", false,
     [](const Value &v, CreateNoteCommand &r) { return into(json::read_string(v), r.id); }},
    {"type", true,
     [](const Value &v, CreateNoteCommand &r) { return into(json::read_string(v), r.note_type); }},
    {"title", true,
     [](const Value &v, CreateNoteCommand &r) { return into(json::read_string(v), r.title); }},
    {"content", true,
     [](const Value &v, CreateNoteCommand &r) { return into(json::read_string(v), r.content); }},
    {"color", true,
     [](const Value &v, CreateNoteCommand &r) { return into(json::read_string(v), r.color); }},
    {"checklistItems", false,
     [](const Value &v, CreateNoteCommand &r) { return into(read_items(v), r.checklist_items); }},
}};

// The optionals keep a field that was not sent apart from one sent as an empty string or as false.
// An empty checklistItems list is likewise a value of its own, distinct from no list.
constexpr std::array<Field<UpdateNoteCommand>, 9> update_fields{{
    {"id", true,
     [](const Value &v, UpdateNoteCommand &r) { return into(json::read_string(v), r.id); }},
    {"title", false,
     [](const Value &v, UpdateNoteCommand &r) { return into(json::read_string(v), r.title); }},
    {"content", false,
     [](const Value &v, UpdateNoteCommand &r) { return into(json::read_string(v), r.content); }},
    {"color", false,
     [](const Value &v, UpdateNoteCommand &r) { return into(json::read_string(v), r.color); }},
    {"pinned", false,
     [](const Value &v, UpdateNoteCommand &r) { return into(json::read_bool(v), r.pinned); }},
    {"archived", false,
     [](const Value &v, UpdateNoteCommand &r) { return into(json::read_bool(v), r.archived); }},
    {"deletedAt", false,
     [](const Value &v, UpdateNoteCommand &r) { return into(json::read_string(v), r.deleted_at); }},
    {"version", true,
     [](const Value &v, UpdateNoteCommand &r) { return into(json::read_i32(v), r.version); }},
    {"checklistItems", false,
     [](const Value &v, UpdateNoteCommand &r) { return into(read_items(v), r.checklist_items); }},
}};

} // namespace

Decoded<ChecklistItemResponse> read_checklist_item(const Value &value) {
  return json::read_record(value, "ChecklistItemResponse", checklist_item_fields);
}

Decoded<CreateNoteCommand> read_create_note_command(const Value &value) {
  return json::read_record(value, "CreateNoteCommand", create_fields);
}

Decoded<UpdateNoteCommand> read_update_note_command(const Value &value) {
  return json::read_record(value, "UpdateNoteCommand", update_fields);
}

namespace {

// The reply of a long note list is written straight into room made for it
// beforehand: appending piece by piece cost more than reading the notes.

// At most: keys, commas and brackets, booleans, null and numbers at their
// longest, without the strings.
constexpr std::size_t kItemFrame = 64;
// The fixed text of a note with both booleans false, null for deletedAt and an 11-character
// version is 174 characters, closing "]}" included, so 256 leaves slack. An item has 56, or 57
// with the comma before it, against 64. A new or longer key has to be counted against these
// limits, since the writers do not check the room.
constexpr std::size_t kNoteFrame = 256;

// N counts the literal's closing null, which is not copied: for "true" N is 5 and 4 bytes are
// written. The result is the position after them, where the next piece goes.
template <std::size_t N> char *put(char *out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

char *put_bool(char *out, bool value) { return value ? put(out, "true") : put(out, "false"); }

// The caller must have 11 bytes free at `out`. With that much room every int32 fits, so the error
// code of to_chars is not looked at.
char *put_int(char *out, std::int32_t value) {
  return std::to_chars(out, out + 11, value).ptr; // "-2147483648" at most
}

// The room that a note or an item takes: its frame, two quotation marks per
// string, and the string bytes, one each without escapes (the common case)
// and six at most.
struct Room {
  std::size_t frame = 0;
  std::size_t text = 0;

  void add(std::string_view string) {
    frame += 2;
    text += string.size();
  }
  // An item with the id "a1" and a text of 3 bytes has frame 64 + 2 * 2 = 68 and text 2 + 3 = 5,
  // so plain() is 73 and most() is 68 + 6 * 5 = 98.
  [[nodiscard]] std::size_t plain() const { return frame + text; }
  [[nodiscard]] std::size_t most() const { return frame + 6 * text; }
};
// Ties the factor 6 in most() to the string writer's own limit: if that limit changed, the build
// would stop here instead of the room running short.
static_assert(api::json_text::max_string_size("ab") == 2 + 6 * 2);

// The records and the store's rows have members of the same names, so one
// writer serves both.
template <typename Item> Room item_room(const Item &item) {
  Room room{.frame = kItemFrame};
  room.add(item.id);
  room.add(item.text);
  return room;
}

// Covers a note without its items. An absent deleted_at adds nothing, because the null written in
// its place is already part of the frame.
template <typename Note> Room note_head_room(const Note &note) {
  Room room{.frame = kNoteFrame};
  room.add(note.id);
  room.add(note.note_type);
  room.add(note.title);
  room.add(note.content);
  room.add(note.color);
  room.add(note.sync_state);
  room.add(note.created_at);
  room.add(note.updated_at);
  if (note.deleted_at)
    room.add(*note.deleted_at);
  return room;
}

Room note_room(const NoteResponse &note) {
  Room room = note_head_room(note);
  // Frames and text bytes are summed apart, so that plain() and most() hold for the note as a
  // whole. The comma between items is within each item's frame.
  for (const auto &item : note.checklist_items) {
    const Room of_item = item_room(item);
    room.frame += of_item.frame;
    room.text += of_item.text;
  }
  return room;
}

template <typename Item> char *write_item(char *out, const Item &item) {
  using api::json_text::write_string;
  out = put(out, R"({"id":)");
  out = write_string(out, item.id);
  out = put(out, R"(,"text":)");
  out = write_string(out, item.text);
  out = put(out, R"(,"completed":)");
  out = put_bool(out, item.completed);
  out = put(out, R"(,"position":)");
  out = put_int(out, item.position);
  return put(out, "}");
}

// A note up to the opening bracket of its checklist items.
template <typename Note> char *write_note_head(char *out, const Note &note) {
  using api::json_text::write_string;
  out = put(out, R"({"id":)");
  out = write_string(out, note.id);
  out = put(out, R"(,"type":)");
  out = write_string(out, note.note_type);
  out = put(out, R"(,"title":)");
  out = write_string(out, note.title);
  out = put(out, R"(,"content":)");
  out = write_string(out, note.content);
  out = put(out, R"(,"color":)");
  out = write_string(out, note.color);
  out = put(out, R"(,"pinned":)");
  out = put_bool(out, note.pinned);
  out = put(out, R"(,"archived":)");
  out = put_bool(out, note.archived);
  out = put(out, R"(,"deletedAt":)");
  out = note.deleted_at ? write_string(out, *note.deleted_at) : put(out, "null");
  out = put(out, R"(,"version":)");
  out = put_int(out, note.version);
  out = put(out, R"(,"syncState":)");
  out = write_string(out, note.sync_state);
  out = put(out, R"(,"createdAt":)");
  out = write_string(out, note.created_at);
  out = put(out, R"(,"updatedAt":)");
  out = write_string(out, note.updated_at);
  return put(out, R"(,"checklistItems":[)");
}

// The comma goes before every item but the first, so a note without items ends in "[]}".
char *write_note(char *out, const NoteResponse &note) {
  out = write_note_head(out, note);
  for (std::size_t i = 0; i < note.checklist_items.size(); ++i) {
    if (i != 0)
      out = put(out, ",");
    out = write_item(out, note.checklist_items[i]);
  }
  return put(out, "]}");
}

// Appends what `write` writes into `room` bytes at the end of `out`.
template <typename Write> void append_written(std::string &out, std::size_t room, Write write) {
  // Kept as an offset and not as a pointer, since growing the string may move its buffer.
  const std::size_t start = out.size();
  // The bytes before `start` are kept, and the new ones are handed over without being filled
  // first. The returned length cuts off what was not used, so `room` may be too large but must
  // never be too small.
  out.resize_and_overwrite(start + room, [&](char *buffer, std::size_t) {
    return static_cast<std::size_t>(write(buffer + start) - buffer);
  });
}

} // namespace

void write_json(const ChecklistItemResponse &item, std::string &out) {
  append_written(out, item_room(item).most(), [&](char *at) { return write_item(at, item); });
}

void write_json(const NoteResponse &note, std::string &out) {
  append_written(out, note_room(note).most(), [&](char *at) { return write_note(at, note); });
}

// Makes room for the head only. Each item appended afterwards brings its own room through the
// overload below.
void write_json_head(const db::repository::NoteRow &note, std::string &out) {
  append_written(out, note_head_room(note).most(),
                 [&](char *at) { return write_note_head(at, note); });
}

void write_json(const db::repository::ChecklistItemRow &item, std::string &out) {
  append_written(out, item_room(item).most(), [&](char *at) { return write_item(at, item); });
}

void write_json(const std::vector<NoteResponse> &notes, std::string &out) {
  // Room for the whole list at once, and for the last note at its longest,
  // so that the text is not copied as it grows unless the notes need escapes.
  std::vector<std::size_t> most(notes.size());
  std::size_t room = 2;
  std::size_t extra = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Room of_note = note_room(notes[i]);
    most[i] = of_note.most();
    room += of_note.plain() + 1;
    extra = std::max(extra, of_note.most() - of_note.plain());
  }
  // Take two notes with frame 272 and with 28 and 228 string bytes: their plain sizes are 300 and
  // 500, room is 2 + 301 + 501 = 804 and extra is 5 * 228 = 1140, so 1944 bytes are reserved.
  // Without escapes, at most 302 bytes precede the second note, and its longest form of 1640 ends
  // at 1942.
  out.reserve(out.size() + room + extra);
  out += '[';
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i != 0)
      out += ',';
    // Asks for the longest form every time, so a note full of escapes still stays within its room;
    // the string then grows past the reserve if it has to.
    append_written(out, most[i], [&](char *at) { return write_note(at, notes[i]); });
  }
  out += ']';
}

void write_json(const std::optional<NoteResponse> &note, std::string &out) {
  if (note)
    write_json(*note, out);
  else
    out += "null";
}

// Leaves the strings of `stored` moved from, so the caller must not read them afterwards.
NoteResponse to_response(db::models::NoteWithItems &&stored) {
  auto &n = stored.note;
  NoteResponse out{
      .id = std::move(n.id),
      .note_type = std::move(n.note_type),
      .title = std::move(n.title),
      .content = std::move(n.content),
      .color = std::move(n.color),
      .pinned = n.pinned,
      .archived = n.archived,
      .deleted_at = std::move(n.deleted_at),
      .version = n.version,
      .sync_state = std::move(n.sync_state),
      .created_at = std::move(n.created_at),
      .updated_at = std::move(n.updated_at),
      .checklist_items = {},
  };
  out.checklist_items.reserve(stored.checklist_items.size());
  for (auto &item : stored.checklist_items)
    out.checklist_items.push_back({.id = std::move(item.id),
                                   .text = std::move(item.text),
                                   .completed = item.completed,
                                   .position = item.position});
  return out;
}

std::vector<NoteResponse> to_responses(std::vector<db::models::NoteWithItems> &&stored) {
  std::vector<NoteResponse> out;
  out.reserve(stored.size());
  for (auto &note : stored)
    out.push_back(to_response(std::move(note)));
  return out;
}

// Copies, since the request stays with the caller, and puts note_id on every item, which the
// page's form does not carry. Ids and positions are taken as sent: nothing is sorted, renumbered
// or checked for duplicates.
std::vector<db::models::ChecklistItem>
to_stored_items(const std::vector<ChecklistItemResponse> &items, const std::string &note_id) {
  std::vector<db::models::ChecklistItem> out;
  out.reserve(items.size());
  for (const auto &item : items)
    out.push_back({.id = item.id,
                   .note_id = note_id,
                   .text = item.text,
                   .completed = item.completed,
                   .position = item.position});
  return out;
}

} // namespace commands::notes

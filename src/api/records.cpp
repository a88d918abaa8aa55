/*
 * Reads notes, labels, checklist items and conflict replies from JSON, and writes checklist items
 * as JSON and the four records as debug text. Reading is driven by tables whose entries hold a
 * key, whether it is required, and a function that stores the value in its field. The parse
 * functions run a record reader over a whole body and convert its result to util::Result, while
 * the read functions work on a Reader already in use, so records can nest. Debug text follows the
 * same layering, with append_value adding to a string and debug_string returning a new one.
 */
#include "api/records.h"

#include <array>

#include "api/debug_text.h"
#include "api/json_text.h"
#include "api/reply_json.h"
#include "util/json_members.h"

namespace api {
namespace {

using json::into;
using json::into_optional;
using json::Member;
using json::Reader;

// Bridges the reader's result type and the one the client uses. The value is taken by parameter
// and moved out, so a long list of notes is not copied on the way.
template <typename T> util::Result<T> to_result(json::Read<T> value) {
  if (!value)
    return std::unexpected(util::Error(std::move(value).error()));
  return std::move(*value);
}

// The key is the name in the JSON and may differ from the field, as "type" and note_type do in the
// note table. A new entry needs the array size raised with it.
const std::array<Member<ApiChecklistItem>, 4> item_members{{
    {"id", true, [](Reader &in, ApiChecklistItem &r) { return into(in.string(), r.id); }},
    {"text", true, [](Reader &in, ApiChecklistItem &r) { return into(in.string(), r.text); }},
    {"completed", true,
     [](Reader &in, ApiChecklistItem &r) { return into(in.boolean(), r.completed); }},
    {"position", true, [](Reader &in, ApiChecklistItem &r) { return into(in.i32(), r.position); }},
}};

// The three members are required, so a label without a colour fails to read and does not get an
// empty one.
const std::array<Member<ApiLabel>, 3> label_members{{
    {"id", true, [](Reader &in, ApiLabel &r) { return into(in.string(), r.id); }},
    {"name", true, [](Reader &in, ApiLabel &r) { return into(in.string(), r.name); }},
    {"color", true, [](Reader &in, ApiLabel &r) { return into(in.string(), r.color); }},
}};

// Optional members read null as absent; the two lists default to empty when
// their key is missing but refuse null.
const std::array<Member<ApiNote>, 20> note_members{{
    {"id", true, [](Reader &in, ApiNote &r) { return into(in.string(), r.id); }},
    {"type", true, [](Reader &in, ApiNote &r) { return into(in.string(), r.note_type); }},
    {"title", true, [](Reader &in, ApiNote &r) { return into(in.string(), r.title); }},
    {"content", true, [](Reader &in, ApiNote &r) { return into(in.string(), r.content); }},
    {"color", true, [](Reader &in, ApiNote &r) { return into(in.string(), r.color); }},
    {"pinned", true, [](Reader &in, ApiNote &r) { return into(in.boolean(), r.pinned); }},
    {"archived", true, [](Reader &in, ApiNote &r) { return into(in.boolean(), r.archived); }},
    {"deletedAt", false,
     [](Reader &in, ApiNote &r) { return into_optional(in, json::read_string, r.deleted_at); }},
    {"version", true, [](Reader &in, ApiNote &r) { return into(in.i32(), r.version); }},
    {"createdAt", true, [](Reader &in, ApiNote &r) { return into(in.string(), r.created_at); }},
    {"updatedAt", true, [](Reader &in, ApiNote &r) { return into(in.string(), r.updated_at); }},
    {"checklistItems", false,
     [](Reader &in, ApiNote &r) {
       // The element reader is passed as a function, so an item inside a note follows the same
       // table and rules as one read alone.
       return into(json::read_list(in, read_checklist_item), r.checklist_items);
     }},
    {"labels", false,
     [](Reader &in, ApiNote &r) { return into(json::read_list(in, read_label), r.labels); }},
    {"recordingId", false,
     [](Reader &in, ApiNote &r) { return into_optional(in, json::read_string, r.recording_id); }},
    {"durationSeconds", false,
     [](Reader &in, ApiNote &r) { return into_optional(in, json::read_i32, r.duration_seconds); }},
    {"sizeBytes", false,
     [](Reader &in, ApiNote &r) { return into_optional(in, json::read_i64, r.size_bytes); }},
    {"mimeType", false,
     [](Reader &in, ApiNote &r) { return into_optional(in, json::read_string, r.mime_type); }},
    {"transcript", false,
     [](Reader &in, ApiNote &r) { return into_optional(in, json::read_string, r.transcript); }},
    {"transcriptionStatus", false,
     [](Reader &in, ApiNote &r) {
       // Unlike `into`, which gets a value already read, into_optional gets the reader and the
       // function. It can therefore deal with null before a string is demanded.
       return into_optional(in, json::read_string, r.transcription_status);
     }},
    {"transcriptionLocale", false,
     [](Reader &in, ApiNote &r) {
       return into_optional(in, json::read_string, r.transcription_locale);
     }},
}};

// "id" through "updatedAt" must stand in a positional note.
constexpr std::size_t note_required_elements = 11;

// "server" holds a full note and goes through read_note, so a conflict whose note lacks a required
// member fails as a whole. The client then reports a parse error instead of a version conflict.
const std::array<Member<ConflictError>, 2> conflict_members{{
    {"error", true, [](Reader &in, ConflictError &r) { return into(in.string(), r.error); }},
    {"server", true, [](Reader &in, ConflictError &r) { return into(read_note(in), r.server); }},
}};

} // namespace

// Adds one object to whatever `out` already holds, so a caller can build a list around it. The
// commas are written by hand and the key order is fixed: an item with id "a", text "x", not
// completed, at position 0 gives {"id":"a","text":"x","completed":false,"position":0}. A new
// member needs its own comma before the key.
void write_json(const ApiChecklistItem &item, std::string &out) {
  using namespace json_text;
  out += '{';
  append_key(out, "id");
  // Ids and texts go through append_string because they may hold quotation marks or control
  // characters; the keys are plain literals that need no escaping.
  append_string(out, item.id);
  out += ',';
  append_key(out, "text");
  append_string(out, item.text);
  out += ',';
  append_key(out, "completed");
  append_bool(out, item.completed);
  out += ',';
  append_key(out, "position");
  out += std::to_string(item.position);
  out += '}';
}

json::Read<ApiChecklistItem> read_checklist_item(json::Reader &in) {
  return json::read_record(in, "ApiChecklistItem", item_members);
}

json::Read<ApiLabel> read_label(json::Reader &in) {
  return json::read_record(in, "ApiLabel", label_members);
}

// The count of 11 covers the ten required members up to "updatedAt" and also "deletedAt", which is
// optional by key but still takes its place in a positional note. The order of note_members is
// therefore part of the format: moving an entry or inserting one among the first 11 changes what a
// position means.
json::Read<ApiNote> read_note(json::Reader &in) {
  return json::read_record(in, "ApiNote", note_members, note_required_elements);
}

json::Read<ConflictError> read_conflict_error(json::Reader &in) {
  return json::read_record(in, "ConflictError", conflict_members);
}

// The client passes this function to handle_response for replies to create and update requests,
// which are expected to hold a single note.
util::Result<ApiNote> parse_note(std::string_view body) {
  return to_result(json::read_whole<ApiNote>(body, reply_wording, read_note));
}

util::Result<std::vector<ApiNote>> parse_note_list(std::string_view body) {
  // The lambda binds the element reader, because read_whole wants a function that takes just the
  // Reader. The top level must be a list, and an object wrapped around it is not unpacked here.
  return to_result(json::read_whole<std::vector<ApiNote>>(
      body, reply_wording, [](Reader &in) { return json::read_list(in, read_note); }));
}

// Used for the body of a 409 reply, where the client needs the error text and the server's note
// together.
util::Result<ConflictError> parse_conflict_error(std::string_view body) {
  return to_result(json::read_whole<ConflictError>(body, reply_wording, read_conflict_error));
}

void append_value(std::string &out, const ApiChecklistItem &item) {
  debug::StructWriter(out, "ApiChecklistItem")
      .field("id", item.id)
      .field("text", item.text)
      .field("completed", item.completed)
      .field("position", item.position);
}

void append_value(std::string &out, const ApiLabel &label) {
  debug::StructWriter(out, "ApiLabel")
      .field("id", label.id)
      .field("name", label.name)
      .field("color", label.color);
}

// The names are those of the C++ fields, not the JSON keys, so "deletedAt" appears as deleted_at.
// Content and transcript are passed on in full, which can make the text long. A field added to the
// record shows up here only when it is added to this chain as well.
void append_value(std::string &out, const ApiNote &note) {
  debug::StructWriter(out, "ApiNote")
      .field("id", note.id)
      .field("note_type", note.note_type)
      .field("title", note.title)
      .field("content", note.content)
      .field("color", note.color)
      .field("pinned", note.pinned)
      .field("archived", note.archived)
      .field("deleted_at", note.deleted_at)
      .field("version", note.version)
      .field("created_at", note.created_at)
      .field("updated_at", note.updated_at)
      .field("checklist_items", note.checklist_items)
      .field("labels", note.labels)
      .field("recording_id", note.recording_id)
      .field("duration_seconds", note.duration_seconds)
      .field("size_bytes", note.size_bytes)
      .field("mime_type", note.mime_type)
      .field("transcript", note.transcript)
      .field("transcription_status", note.transcription_status)
      .field("transcription_locale", note.transcription_locale);
}

// The client puts this text into the message of a version conflict, so a change to the fields or
// their order here, or in the note's overload, changes that message.
void append_value(std::string &out, const ConflictError &conflict) {
  debug::StructWriter(out, "ConflictError")
      .field("error", conflict.error)
      .field("server", conflict.server);
}

// append_value adds to its argument and does not clear it, so each debug_string starts from an
// empty string of its own.
std::string debug_string(const ApiChecklistItem &item) {
  std::string out;
  append_value(out, item);
  return out;
}

std::string debug_string(const ApiLabel &label) {
  std::string out;
  append_value(out, label);
  return out;
}

std::string debug_string(const ApiNote &note) {
  std::string out;
  append_value(out, note);
  return out;
}

std::string debug_string(const ConflictError &conflict) {
  std::string out;
  append_value(out, conflict);
  return out;
}

} // namespace api

#include "commands/notes/records.h"

#include "api/json_text.h"

namespace commands::notes {
namespace {

using json::Decoded;
using json::Field;
using json::Value;
using Stored = std::expected<void, std::string>;

// Stores a read value into a member, or passes the refusal on.
template <typename T, typename M> Stored assign(Decoded<T> &&read, M &member) {
  if (!read)
    return std::unexpected(std::move(read).error());
  member = std::move(*read);
  return {};
}

Decoded<std::vector<ChecklistItemResponse>> read_items(const Value &value) {
  return json::read_list(value, read_checklist_item);
}

constexpr std::array<Field<ChecklistItemResponse>, 4> checklist_item_fields{{
    {"id", true,
     [](const Value &v, ChecklistItemResponse &r) { return assign(json::read_string(v), r.id); }},
    {"text", true,
     [](const Value &v, ChecklistItemResponse &r) { return assign(json::read_string(v), r.text); }},
    {"completed", true,
     [](const Value &v, ChecklistItemResponse &r) {
       return assign(json::read_bool(v), r.completed);
     }},
    {"position", true,
     [](const Value &v, ChecklistItemResponse &r) {
       return assign(json::read_i32(v), r.position);
     }},
}};

constexpr std::array<Field<CreateNoteCommand>, 6> create_fields{{
    {"id", false,
     [](const Value &v, CreateNoteCommand &r) { return assign(json::read_string(v), r.id); }},
    {"type", true,
     [](const Value &v, CreateNoteCommand &r) {
       return assign(json::read_string(v), r.note_type);
     }},
    {"title", true,
     [](const Value &v, CreateNoteCommand &r) { return assign(json::read_string(v), r.title); }},
    {"content", true,
     [](const Value &v, CreateNoteCommand &r) { return assign(json::read_string(v), r.content); }},
    {"color", true,
     [](const Value &v, CreateNoteCommand &r) { return assign(json::read_string(v), r.color); }},
    {"checklistItems", false,
     [](const Value &v, CreateNoteCommand &r) { return assign(read_items(v), r.checklist_items); }},
}};

constexpr std::array<Field<UpdateNoteCommand>, 9> update_fields{{
    {"id", true,
     [](const Value &v, UpdateNoteCommand &r) { return assign(json::read_string(v), r.id); }},
    {"title", false,
     [](const Value &v, UpdateNoteCommand &r) { return assign(json::read_string(v), r.title); }},
    {"content", false,
     [](const Value &v, UpdateNoteCommand &r) { return assign(json::read_string(v), r.content); }},
    {"color", false,
     [](const Value &v, UpdateNoteCommand &r) { return assign(json::read_string(v), r.color); }},
    {"pinned", false,
     [](const Value &v, UpdateNoteCommand &r) { return assign(json::read_bool(v), r.pinned); }},
    {"archived", false,
     [](const Value &v, UpdateNoteCommand &r) { return assign(json::read_bool(v), r.archived); }},
    {"deletedAt", false,
     [](const Value &v, UpdateNoteCommand &r) {
       return assign(json::read_string(v), r.deleted_at);
     }},
    {"version", true,
     [](const Value &v, UpdateNoteCommand &r) { return assign(json::read_i32(v), r.version); }},
    {"checklistItems", false,
     [](const Value &v, UpdateNoteCommand &r) { return assign(read_items(v), r.checklist_items); }},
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

// Shared by the records and the store's rows, whose members have the same names.
template <typename Item> void write_item(const Item &item, std::string &out) {
  using namespace api::json_text;
  out += "{\"id\":";
  append_string(out, item.id);
  out += ",\"text\":";
  append_string(out, item.text);
  out += ",\"completed\":";
  append_bool(out, item.completed);
  out += ",\"position\":";
  out += std::to_string(item.position);
  out += '}';
}

template <typename Note> void write_note_head(const Note &note, std::string &out) {
  using namespace api::json_text;
  out += "{\"id\":";
  append_string(out, note.id);
  out += ",\"type\":";
  append_string(out, note.note_type);
  out += ",\"title\":";
  append_string(out, note.title);
  out += ",\"content\":";
  append_string(out, note.content);
  out += ",\"color\":";
  append_string(out, note.color);
  out += ",\"pinned\":";
  append_bool(out, note.pinned);
  out += ",\"archived\":";
  append_bool(out, note.archived);
  out += ",\"deletedAt\":";
  if (note.deleted_at)
    append_string(out, *note.deleted_at);
  else
    out += "null";
  out += ",\"version\":";
  out += std::to_string(note.version);
  out += ",\"syncState\":";
  append_string(out, note.sync_state);
  out += ",\"createdAt\":";
  append_string(out, note.created_at);
  out += ",\"updatedAt\":";
  append_string(out, note.updated_at);
  out += ",\"checklistItems\":[";
}

} // namespace

void write_json(const ChecklistItemResponse &item, std::string &out) { write_item(item, out); }

void write_json(const NoteResponse &note, std::string &out) {
  write_note_head(note, out);
  for (std::size_t i = 0; i < note.checklist_items.size(); ++i) {
    if (i != 0)
      out += ',';
    write_json(note.checklist_items[i], out);
  }
  out += "]}";
}

void write_json_head(const db::repository::NoteRow &note, std::string &out) {
  write_note_head(note, out);
}

void write_json(const db::repository::ChecklistItemRow &item, std::string &out) {
  write_item(item, out);
}

void write_json(const std::vector<NoteResponse> &notes, std::string &out) {
  out += '[';
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i != 0)
      out += ',';
    write_json(notes[i], out);
  }
  out += ']';
}

void write_json(const std::optional<NoteResponse> &note, std::string &out) {
  if (note)
    write_json(*note, out);
  else
    out += "null";
}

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

std::vector<api::ApiChecklistItem> to_api_items(const std::vector<ChecklistItemResponse> &items) {
  std::vector<api::ApiChecklistItem> out;
  out.reserve(items.size());
  for (const auto &item : items)
    out.push_back(
        {.id = item.id, .text = item.text, .completed = item.completed, .position = item.position});
  return out;
}

} // namespace commands::notes

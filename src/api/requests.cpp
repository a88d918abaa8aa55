/*
 * Turns the bodies of create and update requests into JSON and back. Writing goes member by member
 * through ObjectWriter into one string; reading goes through a table for each record, whose
 * entries join a key, a flag for members that must be present and a function that fills the field.
 * The two directions have to be changed together, because a queued payload written by to_json is
 * read back through the table of the same record.
 */
#include "api/requests.h"

#include <array>

#include "api/json_text.h"
#include "api/reply_json.h"
#include "util/json_members.h"

namespace api {
namespace {

using namespace json_text;

// Writes members separated by commas, so that optional ones can be skipped.
class ObjectWriter {
public:
  // The opening brace is written here and the closing one by the destructor, so the text is whole
  // only after the writer has gone out of scope. The buffer is held by reference and has to
  // outlive it.
  explicit ObjectWriter(std::string &out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter &) = delete;
  ObjectWriter &operator=(const ObjectWriter &) = delete;

  // Returns the buffer right after the key; the caller must append exactly one value before asking
  // for the next key. The comma goes in front of each key but the first, so a skipped member
  // leaves no stray one.
  std::string &key(std::string_view name) {
    if (!first_)
      out_ += ',';
    first_ = false;
    append_key(out_, name);
    return out_;
  }

private:
  std::string &out_;
  bool first_ = true;
};

void append_items(std::string &out, const std::vector<ApiChecklistItem> &items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0)
      out += ',';
    write_json(items[i], out);
  }
  out += ']';
}

using json::into;
using json::into_optional;
using json::Member;
using json::Reader;

json::Read<std::vector<ApiChecklistItem>> read_items(Reader &in) {
  return json::read_list(in, read_checklist_item);
}

// The order of the entries counts: a payload in array form is read by position, so a member put in
// between would shift the ones after it.
const std::array<Member<ApiCreateNoteRequest>, 6> create_members{{
    {"id", false,
     [](Reader &in, ApiCreateNoteRequest &r) {
       return into_optional(in, json::read_string, r.id);
     }},
    {"type", true,
     [](Reader &in, ApiCreateNoteRequest &r) { return into(in.string(), r.note_type); }},
    {"title", true, [](Reader &in, ApiCreateNoteRequest &r) { return into(in.string(), r.title); }},
    {"content", true,
     [](Reader &in, ApiCreateNoteRequest &r) { return into(in.string(), r.content); }},
    {"color", true, [](Reader &in, ApiCreateNoteRequest &r) { return into(in.string(), r.color); }},
    {"checklistItems", false,
     [](Reader &in, ApiCreateNoteRequest &r) {
       return into_optional(in, read_items, r.checklist_items);
     }},
}};

const std::array<Member<ApiUpdateNoteRequest>, 8> update_members{{
    {"title", false,
     [](Reader &in, ApiUpdateNoteRequest &r) {
       return into_optional(in, json::read_string, r.title);
     }},
    {"content", false,
     [](Reader &in, ApiUpdateNoteRequest &r) {
       return into_optional(in, json::read_string, r.content);
     }},
    {"color", false,
     [](Reader &in, ApiUpdateNoteRequest &r) {
       return into_optional(in, json::read_string, r.color);
     }},
    {"pinned", false,
     [](Reader &in, ApiUpdateNoteRequest &r) {
       return into_optional(in, json::read_bool, r.pinned);
     }},
    {"archived", false,
     [](Reader &in, ApiUpdateNoteRequest &r) {
       return into_optional(in, json::read_bool, r.archived);
     }},
    // Null here means "not deleted", which is kept apart from absence.
    {"deletedAt", false,
     [](Reader &in, ApiUpdateNoteRequest &r) -> json::Status {
       // A null leaves `time` empty, and emplace then sets the outer optional around it, so
       // "deletedAt":null gives a present but empty value. Without the key the outer optional
       // stays empty.
       std::optional<std::string> time;
       if (auto ok = into_optional(in, json::read_string, time); !ok)
         return ok;
       r.deleted_at.emplace(std::move(time));
       return {};
     }},
    {"version", true,
     [](Reader &in, ApiUpdateNoteRequest &r) { return into(in.i32(), r.version); }},
    {"checklistItems", false,
     [](Reader &in, ApiUpdateNoteRequest &r) {
       return into_optional(in, read_items, r.checklist_items);
     }},
}};

template <typename T> util::Result<T> to_result(json::Read<T> value) {
  if (!value)
    return std::unexpected(util::Error(std::move(value).error()));
  return std::move(*value);
}

} // namespace

util::Result<ApiCreateNoteRequest> read_create_request(std::string_view payload) {
  return to_result(json::read_whole<ApiCreateNoteRequest>(payload, reply_wording, [](Reader &in) {
    return json::read_record(in, "ApiCreateNoteRequest", create_members);
  }));
}

util::Result<ApiUpdateNoteRequest> read_update_request(std::string_view payload) {
  return to_result(json::read_whole<ApiUpdateNoteRequest>(payload, reply_wording, [](Reader &in) {
    return json::read_record(in, "ApiUpdateNoteRequest", update_members);
  }));
}

std::string to_json(const ApiCreateNoteRequest &request) {
  std::string out;
  {
    // The inner block ends the writer before the return, so that the closing brace is in the text
    // that is handed back.
    ObjectWriter w(out);
    if (request.id)
      append_string(w.key("id"), *request.id);
    else
      w.key("id") += "null";
    append_string(w.key("type"), request.note_type);
    append_string(w.key("title"), request.title);
    append_string(w.key("content"), request.content);
    append_string(w.key("color"), request.color);
    if (request.checklist_items)
      append_items(w.key("checklistItems"), *request.checklist_items);
  }
  return out;
}

std::string to_json(const ApiUpdateNoteRequest &request) {
  std::string out;
  {
    ObjectWriter w(out);
    if (request.title)
      append_string(w.key("title"), *request.title);
    if (request.content)
      append_string(w.key("content"), *request.content);
    if (request.color)
      append_string(w.key("color"), *request.color);
    if (request.pinned)
      append_bool(w.key("pinned"), *request.pinned);
    if (request.archived)
      append_bool(w.key("archived"), *request.archived);
    // The outer optional decides whether the key is written, the inner one whether it gets a time
    // or null. A change that only undeletes a note at version 3 becomes
    // {"deletedAt":null,"version":3}.
    if (request.deleted_at) {
      if (*request.deleted_at)
        append_string(w.key("deletedAt"), **request.deleted_at);
      else
        w.key("deletedAt") += "null";
    }
    // Written without a condition, since update_members demands it of a stored payload.
    w.key("version") += std::to_string(request.version);
    // A list that is present but empty is sent as [], which is not the same as leaving the member
    // out.
    if (request.checklist_items)
      append_items(w.key("checklistItems"), *request.checklist_items);
  }
  return out;
}

} // namespace api

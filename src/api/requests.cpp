#include "api/requests.h"

#include "api/json_text.h"

namespace api {
namespace {

using namespace json_text;

// Writes members separated by commas, so that optional ones can be skipped.
class ObjectWriter {
public:
  explicit ObjectWriter(std::string &out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter &) = delete;
  ObjectWriter &operator=(const ObjectWriter &) = delete;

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

} // namespace

std::string to_json(const ApiCreateNoteRequest &request) {
  std::string out;
  {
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
    if (request.deleted_at) {
      if (*request.deleted_at)
        append_string(w.key("deletedAt"), **request.deleted_at);
      else
        w.key("deletedAt") += "null";
    }
    w.key("version") += std::to_string(request.version);
    if (request.checklist_items)
      append_items(w.key("checklistItems"), *request.checklist_items);
  }
  return out;
}

} // namespace api

#include "api/records.h"

#include "api/json_text.h"

namespace api {

void write_json(const ApiChecklistItem &item, std::string &out) {
  using namespace json_text;
  out += '{';
  append_key(out, "id");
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

} // namespace api

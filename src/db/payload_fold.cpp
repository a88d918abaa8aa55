#include "db/payload_fold.h"

#include <fmt/format.h>
#include <vector>

#include "util/json_reader.h"

namespace db {
namespace {

struct Member {
  std::string key;
  // The value's text as it stands in the payload: a fold copies it whole,
  // and a long note's content is neither decoded nor written again.
  std::string_view value;
};

const util::json::Wording kWording{
    .max_depth = 64,
    .describe = [](util::json::Met, std::string_view text) { return std::string(text); }};

// The members of a JSON object text, in order; nothing when it is not one.
std::optional<std::vector<Member>> members_of(std::string_view text) {
  util::json::Reader in(text, kWording);
  if (!in.begin_object("an object"))
    return std::nullopt;
  std::vector<Member> members;
  while (true) {
    auto key = in.next_key();
    if (!key)
      return std::nullopt;
    if (!*key)
      break;
    (void)in.peek(); // past the white space before the value
    const std::size_t start = in.mark().pos;
    if (!in.skip())
      return std::nullopt;
    members.push_back({std::move(**key), text.substr(start, in.mark().pos - start)});
  }
  if (!in.expect_end())
    return std::nullopt;
  return members;
}

void append_key(std::string &out, std::string_view key) {
  out += '"';
  for (const char c : key) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += "\":";
}

} // namespace

std::optional<std::string> fold_update_payload(std::string_view queued, std::string_view newer) {
  auto folded = members_of(queued);
  const auto later = members_of(newer);
  if (!folded || !later)
    return std::nullopt;
  for (const Member &member : *later) {
    if (member.key == "version")
      continue;
    bool replaced = false;
    for (Member &kept : *folded) {
      if (kept.key == member.key) {
        kept.value = member.value;
        replaced = true;
      }
    }
    if (!replaced)
      folded->push_back(member);
  }
  std::string out = "{";
  for (const Member &member : *folded) {
    if (out.size() > 1)
      out += ',';
    append_key(out, member.key);
    out += member.value;
  }
  out += '}';
  return out;
}

} // namespace db

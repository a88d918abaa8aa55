#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "util/json_reader.h"

// Small pieces shared by the record readers: storing a read value into a
// member (of its type, or an optional of it), and the optional forms in
// which null reads as absent.
namespace util::json {

template <typename T, typename M> [[nodiscard]] Status into(Read<T> value, M &member) {
  if (!value)
    return std::unexpected(std::move(value).error());
  member = std::move(*value);
  return {};
}

template <typename T, typename F>
[[nodiscard]] Status into_optional(Reader &in, F read, std::optional<T> &member) {
  if (in.null()) {
    member.reset();
    return {};
  }
  auto value = read(in);
  if (!value)
    return std::unexpected(std::move(value).error());
  member = std::move(*value);
  return {};
}

inline Read<std::string> read_string(Reader &in) { return in.string(); }
inline Read<bool> read_bool(Reader &in) { return in.boolean(); }
inline Read<std::int32_t> read_i32(Reader &in) { return in.i32(); }
inline Read<std::int64_t> read_i64(Reader &in) { return in.i64(); }

} // namespace util::json

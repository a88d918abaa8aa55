#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_members.h"
#include "util/json_value.h"

// Strict readers for the values that the page sends: the JSON type must match
// exactly (no coercion), integers must be JSON integers within the field's
// range. A refusal is a short message that the dispatcher wraps in its
// invalid-argument error.
namespace commands::json {

// Keeps the keys in the order of the text, so that the first bad member in
// the text is the one reported.
using Value = nlohmann::ordered_json;

template <typename T> using Decoded = std::expected<T, std::string>;

// What was met, in refusal messages: `string "abc"`, "integer `5`", "null"...
using util::json_value::describe;
using util::json_value::invalid_type;

// Stores a read value into a record's member, or passes the refusal on: the
// same step as in the reply readers.
using util::json::into;

[[nodiscard]] Decoded<std::string> read_string(const Value &value);
[[nodiscard]] Decoded<bool> read_bool(const Value &value);
[[nodiscard]] Decoded<std::int32_t> read_i32(const Value &value);

// A JSON array whose elements are each read by `read_element`; the first
// element that fails fails the list.
template <typename F>
[[nodiscard]] auto read_list(const Value &value, F read_element)
    -> Decoded<std::vector<typename std::invoke_result_t<F, const Value &>::value_type>> {
  using T = typename std::invoke_result_t<F, const Value &>::value_type;
  if (!value.is_array())
    return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto &element : value) {
    auto item = read_element(element);
    if (!item)
      return std::unexpected(std::move(item).error());
    out.push_back(std::move(*item));
  }
  return out;
}

// One field of a record: its key, whether it must be given, and how its value
// is stored. Optional fields read null as not given, so `read` never sees it,
// unless `null_is_absent` is false: a field with a default value rejects null.
template <typename R> struct Field {
  std::string_view key;
  bool required;
  std::expected<void, std::string> (*read)(const Value &value, R &record);
  bool null_is_absent = true;
};

// Reads a record given as an object (keys in any order, unknown ones skipped)
// or as an array of its fields' values in declaration order: at least
// `min_elements` of them (all, unless given) and at most all.
template <typename R, std::size_t N>
[[nodiscard]] Decoded<R> read_record(const Value &value, std::string_view name,
                                     const std::array<Field<R>, N> &fields,
                                     std::size_t min_elements = N) {
  R record{};
  std::bitset<N> seen;
  const auto read_field = [&](std::size_t i,
                              const Value &member) -> std::expected<void, std::string> {
    seen.set(i);
    if (member.is_null() && !fields[i].required && fields[i].null_is_absent)
      return {};
    return fields[i].read(member, record);
  };

  if (value.is_object()) {
    for (const auto &[key, member] : value.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != key)
          continue;
        if (auto ok = read_field(i, member); !ok)
          return std::unexpected(std::move(ok).error());
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !seen.test(i))
        return std::unexpected("missing field `" + std::string(fields[i].key) + "`");
    }
    return record;
  }

  if (value.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= value.size() && i >= min_elements)
        break;
      if (i >= value.size())
        return std::unexpected("invalid length " + std::to_string(value.size()) +
                               ", expected struct " + std::string(name) + " with " +
                               std::to_string(N) + " elements");
      if (auto ok = read_field(i, value[i]); !ok)
        return std::unexpected(std::move(ok).error());
    }
    if (value.size() > N)
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected fewer elements in array");
    return record;
  }

  return std::unexpected(invalid_type(value, "struct " + std::string(name)));
}

} // namespace commands::json

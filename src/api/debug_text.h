#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one-line debug rendering of records, as it appears inside error texts
// such as the conflict message: `Name { field: value, ... }`, texts quoted
// with invisible and combining characters escaped, optionals as None or
// Some(...), lists in brackets.
namespace api::debug {

// `text` between double quotes: \" \\ \t \r \n \0, every control, format,
// surrogate, private-use, unassigned or separator character (the ASCII space
// excepted) and every grapheme extender as \u{hex}; all else unchanged.
void append_text(std::string &out, std::string_view text);

inline void append_value(std::string &out, std::string_view text) { append_text(out, text); }
inline void append_value(std::string &out, const std::string &text) { append_text(out, text); }
inline void append_value(std::string &out, bool value) { out += value ? "true" : "false"; }
inline void append_value(std::string &out, std::int32_t value) { out += std::to_string(value); }
inline void append_value(std::string &out, std::int64_t value) { out += std::to_string(value); }

template <typename T> void append_value(std::string &out, const std::optional<T> &value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append_value(out, *value);
  out += ')';
}

template <typename T> void append_value(std::string &out, const std::vector<T> &values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0)
      out += ", ";
    append_value(out, values[i]);
  }
  out += ']';
}

// Writes `Name { a: 1, b: 2 }` one field at a time.
class StructWriter {
public:
  StructWriter(std::string &out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " {";
  }
  ~StructWriter() { out_ += " }"; }
  StructWriter(const StructWriter &) = delete;
  StructWriter &operator=(const StructWriter &) = delete;

  template <typename T> StructWriter &field(std::string_view name, const T &value) {
    out_ += first_ ? " " : ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    append_value(out_, value);
    return *this;
  }

private:
  std::string &out_;
  bool first_ = true;
};

} // namespace api::debug

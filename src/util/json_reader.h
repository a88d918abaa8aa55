#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A strict reader of one JSON text that fills records directly, without an
// intermediate tree: keys are compared exactly, a repeated key can be refused
// as soon as it is met, integers are taken only as whole numbers within their
// width, and nesting can be bounded. Failures are short messages; the
// caller's Wording says whether they name the position and how a value of
// the wrong type is described.
namespace util::json {

template <typename T> using Read = std::expected<T, std::string>;

// How deeply the arrays and objects of a JSON text nest: the most brackets
// open at once, those inside strings left out. One pass over the text, without
// a call stack per level and without checking anything else, so that a bound
// can be applied to a text before anything walks it level by level. Exact for
// a well-formed text; for any other, at least as deep as a parser gets before
// it refuses the text.
[[nodiscard]] std::size_t nesting_depth(std::string_view text);
using Status = std::expected<void, std::string>;

// What a refused value was, for Wording::describe.
enum class Met { string, integer, floating_point };

// How one caller's refusals read. The notes service's replies and the
// sign-in replies have always been worded differently, and their texts stay.
struct Wording {
  // Arrays and objects nested deeper than this fail the text; 0: no bound.
  // Skipping a value takes no call stack per level, but record readers that
  // nest records do: they need a bound.
  int max_depth = 0;
  // Whether each message ends with " at line L column C".
  bool positions = false;
  // Required: the words for a met string (its decoded text) or number (its
  // text) in "invalid type: <words>, expected ...", e.g. `string "x"`.
  std::string (*describe)(Met met, std::string_view text) = nullptr;
};

class Reader {
public:
  enum class Token { object, array, string, number, boolean, null, end, invalid };

  // The reader keeps a reference to `wording`.
  Reader(std::string_view text, const Wording &wording) : text_(text), wording_(wording) {}
  Reader(std::string_view text, Wording &&wording) = delete;

  // What the next value is, after skipping white space.
  [[nodiscard]] Token peek();

  // Only white space may remain.
  [[nodiscard]] Status expect_end();

  [[nodiscard]] Read<std::string> string();
  [[nodiscard]] Read<bool> boolean();
  [[nodiscard]] Read<std::int32_t> i32();
  [[nodiscard]] Read<std::int64_t> i64();
  // Consumes a null when one comes next.
  [[nodiscard]] bool null();
  // Reads past any well-formed value.
  [[nodiscard]] Status skip();

  // Consumes "{"; then next_key gives each key (its colon consumed) and
  // nothing once the closing brace has been consumed.
  [[nodiscard]] Status begin_object(std::string_view expected);
  [[nodiscard]] Read<std::optional<std::string>> next_key();
  // Consumes "["; then next_element says whether another element follows,
  // consuming the closing bracket when none does.
  [[nodiscard]] Status begin_array(std::string_view expected);
  [[nodiscard]] Read<bool> next_element();

  // "invalid type: <what comes next>, expected <expected>".
  [[nodiscard]] std::unexpected<std::string> invalid_type(std::string_view expected);
  // `message` with the current position.
  [[nodiscard]] std::unexpected<std::string> fail(std::string_view message) const;

  // Where the reader stands, to come back to a value after refusing it.
  struct Mark {
    std::size_t pos;
    int depth;
    bool first;
  };
  [[nodiscard]] Mark mark() const { return {pos_, depth_, first_}; }
  void rewind(Mark mark) {
    pos_ = mark.pos;
    depth_ = mark.depth;
    first_ = mark.first;
  }

private:
  [[nodiscard]] std::unexpected<std::string> fail_next(std::string_view message);

  struct Number {
    std::string_view text;
    bool integer;
  };

  void skip_white_space();
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  [[nodiscard]] Read<Number> scan_number();
  [[nodiscard]] Status scan_literal(std::string_view word);
  [[nodiscard]] Read<std::uint32_t> hex4();
  [[nodiscard]] Read<std::int64_t> integer(std::int64_t min, std::int64_t max,
                                           std::string_view name);
  [[nodiscard]] std::unexpected<std::string> integer_mismatch(const Number &number,
                                                              std::string_view expected);
  [[nodiscard]] Status enter();

  std::string_view text_;
  const Wording &wording_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Set after "{" or "[" until the first member, so that a comma is not
  // expected before it.
  bool first_ = false;
};

// One member of a record: its JSON key, whether it must be given, and how its
// value is read into the record (each reader decides what null means).
template <typename R> struct Member {
  std::string_view key;
  bool required;
  Status (*read)(Reader &in, R &record);
};

// Consumes an object, skipping the keys that name no member and calling
// `on_member` with the index of each member met, its value next.
template <typename R, std::size_t N, typename F>
[[nodiscard]] Status read_members(Reader &in, std::string_view expected,
                                  const std::array<Member<R>, N> &members, F on_member) {
  if (auto ok = in.begin_object(expected); !ok)
    return ok;
  while (true) {
    auto key = in.next_key();
    if (!key)
      return std::unexpected(std::move(key).error());
    if (!*key)
      return {};
    std::size_t i = 0;
    while (i < N && members[i].key != **key)
      ++i;
    if (auto ok = i == N ? in.skip() : on_member(i); !ok)
      return ok;
  }
}

// Reads a record in the object form (keys in any order, unknown keys skipped,
// a repeated key refused, the first missing required key in member order
// reported) or in the positional form: an array of the member values in
// member order, of which the first `required_elements` must be given.
template <typename R, std::size_t N>
[[nodiscard]] Read<R> read_record(Reader &in, std::string_view name,
                                  const std::array<Member<R>, N> &members,
                                  std::size_t required_elements = N) {
  R record{};
  const std::string expected = "struct " + std::string(name);
  const auto token = in.peek();
  if (token == Reader::Token::object) {
    std::bitset<N> seen;
    auto read = read_members(in, expected, members, [&](std::size_t i) -> Status {
      if (seen.test(i))
        return in.fail("duplicate field `" + std::string(members[i].key) + "`");
      seen.set(i);
      return members[i].read(in, record);
    });
    if (!read)
      return std::unexpected(std::move(read).error());
    for (std::size_t i = 0; i < N; ++i) {
      if (members[i].required && !seen.test(i))
        return in.fail("missing field `" + std::string(members[i].key) + "`");
    }
    return record;
  }
  if (token == Reader::Token::array) {
    if (auto ok = in.begin_array(expected); !ok)
      return std::unexpected(std::move(ok).error());
    for (std::size_t i = 0; i < N; ++i) {
      auto more = in.next_element();
      if (!more)
        return std::unexpected(std::move(more).error());
      if (!*more) {
        if (i < required_elements)
          return in.fail("invalid length " + std::to_string(i) + ", expected " + expected +
                         " with " + std::to_string(N) + " elements");
        return record;
      }
      if (auto ok = members[i].read(in, record); !ok)
        return std::unexpected(std::move(ok).error());
    }
    auto more = in.next_element();
    if (!more)
      return std::unexpected(std::move(more).error());
    if (*more)
      return in.fail("trailing characters");
    return record;
  }
  return in.invalid_type(expected);
}

// A JSON array whose elements are read in order by `read_element`; the first
// element that fails fails the list.
template <typename T>
[[nodiscard]] Read<std::vector<T>> read_list(Reader &in, Read<T> (*read_element)(Reader &)) {
  if (in.peek() != Reader::Token::array)
    return in.invalid_type("a sequence");
  if (auto ok = in.begin_array("a sequence"); !ok)
    return std::unexpected(std::move(ok).error());
  std::vector<T> out;
  while (true) {
    auto more = in.next_element();
    if (!more)
      return std::unexpected(std::move(more).error());
    if (!*more)
      return out;
    auto element = read_element(in);
    if (!element)
      return std::unexpected(std::move(element).error());
    out.push_back(std::move(*element));
  }
}

// Reads the whole text as one value: only white space may follow it.
template <typename T, typename F>
[[nodiscard]] Read<T> read_whole(std::string_view text, const Wording &wording, F read) {
  Reader in(text, wording);
  Read<T> value = read(in);
  if (!value)
    return value;
  if (auto ok = in.expect_end(); !ok)
    return std::unexpected(std::move(ok).error());
  return value;
}

// Reads the whole text as one record in the object form only, and reports
// its first fault in this order: a fault of the text itself (checked whole
// before any member), a value other than an object, then member by member in
// member order a key given twice, a required key missing, or a value refused
// by the member's reader. Unknown keys are skipped, also when repeated.
template <typename R, std::size_t N>
[[nodiscard]] Read<R> read_whole_object(std::string_view text, const Wording &wording,
                                        std::string_view name,
                                        const std::array<Member<R>, N> &members) {
  {
    Reader check(text, wording);
    if (auto ok = check.skip(); !ok)
      return std::unexpected(std::move(ok).error());
    if (auto ok = check.expect_end(); !ok)
      return std::unexpected(std::move(ok).error());
  }
  Reader in(text, wording);
  const std::string expected = "struct " + std::string(name);
  if (in.peek() != Reader::Token::object)
    return in.invalid_type(expected);
  R record{};
  std::bitset<N> seen;
  std::bitset<N> repeated;
  std::array<std::optional<std::string>, N> refused;
  auto read = read_members(in, expected, members, [&](std::size_t i) -> Status {
    if (seen.test(i)) {
      repeated.set(i);
      return in.skip();
    }
    seen.set(i);
    const auto at = in.mark();
    if (auto ok = members[i].read(in, record); !ok) {
      refused[i] = std::move(ok).error();
      in.rewind(at);
      return in.skip();
    }
    return {};
  });
  if (!read)
    return std::unexpected(std::move(read).error());
  for (std::size_t i = 0; i < N; ++i) {
    if (repeated.test(i))
      return in.fail("duplicate field `" + std::string(members[i].key) + "`");
    if (members[i].required && !seen.test(i))
      return in.fail("missing field `" + std::string(members[i].key) + "`");
    if (refused[i])
      return std::unexpected(std::move(*refused[i]));
  }
  return record;
}

} // namespace util::json

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

struct sqlite3_stmt;

namespace db {

// A prepared statement borrowed from the connection's cache. Bindings and the
// cursor are cleared when it goes out of scope, so the next user finds it fresh.
class Statement {
public:
  explicit Statement(sqlite3_stmt *stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(Statement &&other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement &operator=(Statement &&) = delete;
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  // Positional parameters start at 1.
  [[nodiscard]] util::Result<void> bind(int index, std::string_view text);
  [[nodiscard]] util::Result<void> bind(int index, std::int64_t value);
  [[nodiscard]] util::Result<void> bind(int index, bool value);
  [[nodiscard]] util::Result<void> bind(int index, const std::optional<std::string> &text);
  [[nodiscard]] util::Result<void> bind(int index, const std::optional<std::int32_t> &value);
  [[nodiscard]] util::Result<void> bind(int index, std::int32_t value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  [[nodiscard]] util::Result<void> bind(int index, const std::string &text) {
    return bind(index, std::string_view(text));
  }
  [[nodiscard]] util::Result<void> bind(int index, const char *text) {
    return bind(index, std::string_view(text));
  }

  // Steps once: true when a row is ready, false when the statement is done.
  [[nodiscard]] util::Result<bool> step();
  // Rewinds the cursor so the statement can run again with new bindings.
  void reset();
  // Runs a statement that returns no rows.
  [[nodiscard]] util::Result<void> run();

  // Column readers with strict conversion: NULL in a text column, a text in an
  // integer column or an integer beyond 32 bits fails.
  [[nodiscard]] util::Result<std::string> text(int column) const;
  [[nodiscard]] util::Result<std::optional<std::string>> optional_text(int column) const;
  // Reads a text column into an existing string, reusing its storage.
  [[nodiscard]] util::Result<void> text_into(int column, std::string &out) const;
  // The text of a column where the row holds it, valid until the statement
  // steps, is reset or ends.
  [[nodiscard]] util::Result<std::string_view> text_view(int column) const;
  [[nodiscard]] util::Result<std::optional<std::string_view>> optional_text_view(int column) const;
  [[nodiscard]] util::Result<std::int32_t> int32(int column) const;
  [[nodiscard]] util::Result<std::optional<std::int32_t>> optional_int32(int column) const;
  // Read as a 32-bit integer; any non-zero value is true.
  [[nodiscard]] util::Result<bool> boolean(int column) const;

  [[nodiscard]] bool is_null(int column) const;
  // A rowid or other column known to hold an integer.
  [[nodiscard]] std::int64_t int64(int column) const;

  [[nodiscard]] sqlite3_stmt *raw() const { return stmt_; }

private:
  [[nodiscard]] util::Error conversion_error(int column, const char *wanted) const;
  sqlite3_stmt *stmt_;
};

} // namespace db

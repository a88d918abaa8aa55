/*
 * Wraps a borrowed sqlite3 statement so that SQLite's result codes and mismatched column types
 * come back as util::Result errors. A caller binds parameters, steps, and reads columns of the
 * current row; the destructor then rewinds the statement for its next user. The text readers build
 * on text_view and optional_text_view, and the narrower number readers on int32, so the type and
 * range checks sit in few places.
 */
#include "db/statement.h"

#include <fmt/format.h>
#include <limits>
#include <sqlite3.h>

#include "db/database.h"

namespace db {

namespace {

const char *type_name(int type) {
  switch (type) {
  case SQLITE_INTEGER:
    return "Integer";
  case SQLITE_FLOAT:
    return "Real";
  case SQLITE_TEXT:
    return "Text";
  case SQLITE_BLOB:
    return "Blob";
  // SQLITE_NULL lands here.
  default:
    return "Null";
  }
}

// A text cell of the current row, read through the column's sqlite3_value:
// every sqlite3_column_* call takes the connection's mutex and checks for a
// failed allocation on its own, where one text needs its type, its bytes and
// its length. The row's values stay put until the statement steps.
std::string_view text_of(sqlite3_value *value) {
  // The text call comes before the length: it may convert the value to UTF-8, and the byte count
  // must be that of the converted text.
  const auto *data = reinterpret_cast<const char *>(sqlite3_value_text(value));
  return {data, static_cast<std::size_t>(sqlite3_value_bytes(value))};
}

// Finds the connection through the statement, which is why Statement keeps no pointer to it.
util::Result<void> check_bind(sqlite3_stmt *stmt, int rc) {
  if (rc == SQLITE_OK)
    return {};
  return std::unexpected(sqlite_error(sqlite3_db_handle(stmt), rc));
}

} // namespace

Statement::~Statement() {
  // A moved-from Statement holds null and must leave the cached statement alone, since its new
  // holder is still using it.
  if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after the call. The
// length is passed, so no terminating zero is needed. A view with a null data pointer binds NULL.
util::Result<void> Statement::bind(int index, std::string_view text) {
  return check_bind(stmt_, sqlite3_bind_text(stmt_, index, text.data(),
                                             static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

util::Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(stmt_, sqlite3_bind_int64(stmt_, index, value));
}

util::Result<void> Statement::bind(int index, bool value) {
  return check_bind(stmt_, sqlite3_bind_int(stmt_, index, value ? 1 : 0));
}

util::Result<void> Statement::bind(int index, const std::optional<std::string> &text) {
  // Only a missing value becomes NULL; an empty string is bound as empty text.
  if (!text)
    return check_bind(stmt_, sqlite3_bind_null(stmt_, index));
  return bind(index, std::string_view(*text));
}

util::Result<void> Statement::bind(int index, const std::optional<std::int32_t> &value) {
  if (!value)
    return check_bind(stmt_, sqlite3_bind_null(stmt_, index));
  return bind(index, static_cast<std::int64_t>(*value));
}

util::Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW)
    return true;
  if (rc == SQLITE_DONE)
    return false;
  return std::unexpected(sqlite_error(sqlite3_db_handle(stmt_), rc));
}

// Bindings survive a reset: a parameter not bound again keeps its last value in the next run.
void Statement::reset() { sqlite3_reset(stmt_); }

util::Result<void> Statement::run() {
  const bool row = TRY(step());
  // The first step has already run by the time a row is refused here.
  if (row)
    return util::fail("Execute returned results where none were expected");
  return {};
}

// Describes the cell of the current row, so call it before the next step. A NULL in column x of a
// window placement reads "Invalid column type Null at index: 1, name: x (expected Integer)".
util::Error Statement::conversion_error(int column, const char *wanted) const {
  const char *name = sqlite3_column_name(stmt_, column);
  return util::Error(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                 type_name(sqlite3_column_type(stmt_, column)), column,
                                 name != nullptr ? name : "?", wanted));
}

util::Result<std::string> Statement::text(int column) const {
  return std::string(TRY(text_view(column)));
}

util::Result<void> Statement::text_into(int column, std::string &out) const {
  out.assign(TRY(text_view(column)));
  return {};
}

util::Result<std::string_view> Statement::text_view(int column) const {
  sqlite3_value *value = sqlite3_column_value(stmt_, column);
  // Checked before reading, because SQLite would otherwise turn a number into text without
  // complaint.
  if (sqlite3_value_type(value) != SQLITE_TEXT)
    return std::unexpected(conversion_error(column, "Text"));
  return text_of(value);
}

util::Result<std::optional<std::string_view>> Statement::optional_text_view(int column) const {
  sqlite3_value *value = sqlite3_column_value(stmt_, column);
  switch (sqlite3_value_type(value)) {
  case SQLITE_NULL:
    return std::optional<std::string_view>{};
  case SQLITE_TEXT:
    return std::optional(text_of(value));
  default:
    return std::unexpected(conversion_error(column, "Text"));
  }
}

util::Result<std::optional<std::string>> Statement::optional_text(int column) const {
  const std::optional<std::string_view> view = TRY(optional_text_view(column));
  if (!view)
    return std::optional<std::string>{};
  return std::optional<std::string>(std::in_place, *view);
}

util::Result<std::int32_t> Statement::int32(int column) const {
  sqlite3_value *cell = sqlite3_column_value(stmt_, column);
  if (sqlite3_value_type(cell) != SQLITE_INTEGER)
    return std::unexpected(conversion_error(column, "Integer"));
  const auto value = sqlite3_value_int64(cell);
  // Read as 64 bits first so that 2147483648 fails here instead of wrapping to a negative number.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return util::fail(fmt::format("Integer {} out of range at index {}", value, column));
  return static_cast<std::int32_t>(value);
}

util::Result<std::optional<std::int32_t>> Statement::optional_int32(int column) const {
  // NULL is taken out first, since int32 would refuse it.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
    return std::optional<std::int32_t>{};
  return TRY(int32(column));
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// No type check: SQLite converts what it finds, and NULL reads as 0.
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

// Goes through int32, so NULL fails rather than reading as false.
util::Result<bool> Statement::boolean(int column) const { return TRY(int32(column)) != 0; }

} // namespace db

#include "db/database.h"

#include <sqlite3.h>
#include <system_error>

#include "db/migrations.h"
#include "db/statement.h"
#include "util/log.h"

namespace db {

namespace {

// The error carries SQLite's message as it stands, since it is what a caller
// shows; the result code goes to the log alone.
util::Error sqlite_message(std::string message, int code) {
  util::log::get("db")->debug("SQLite error {}: {}", code, message);
  return util::Error(std::move(message));
}

} // namespace

util::Error sqlite_error(sqlite3 *handle, int code) {
  const char *msg = handle != nullptr ? sqlite3_errmsg(handle) : nullptr;
  return sqlite_message(msg != nullptr ? msg : sqlite3_errstr(code), code);
}

util::Error sqlite_error(sqlite3 *handle) {
  return sqlite_error(handle, sqlite3_extended_errcode(handle));
}

Connection::~Connection() {
  for (auto &[sql, stmt] : cache_)
    sqlite3_finalize(stmt);
  sqlite3_close_v2(handle_);
}

util::Result<Statement> Connection::prepare(std::string_view sql) {
  if (auto it = cache_.find(std::string(sql)); it != cache_.end())
    return Statement(it->second);
  sqlite3_stmt *stmt = nullptr;
  const int rc = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK)
    return std::unexpected(sqlite_error(handle_, rc));
  cache_.emplace(std::string(sql), stmt);
  return Statement(stmt);
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(handle_) != 0; }

util::Result<void> Connection::execute_batch(const char *sql) {
  char *errmsg = nullptr;
  const int rc = sqlite3_exec(handle_, sql, nullptr, nullptr, &errmsg);
  if (rc == SQLITE_OK)
    return {};
  std::string text = errmsg != nullptr ? errmsg : sqlite3_errstr(rc);
  sqlite3_free(errmsg);
  return std::unexpected(sqlite_message(std::move(text), sqlite3_extended_errcode(handle_)));
}

util::Result<Database> Database::open(const std::filesystem::path &path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return std::unexpected(
          util::Error(ec.message()).context("Failed to create database directory"));
  }

  const std::string file = path.string();
  if (file.find('\0') != std::string::npos)
    return std::unexpected(
        util::Error("path contains a NUL character").context("Failed to open database connection"));

  // The store keeps no SQLite memory statistics; turning them off spares a
  // global mutex on every allocation. Refused harmlessly once SQLite is running.
  static const bool configured = [] {
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  }();
  (void)configured;

  sqlite3 *raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto err = sqlite_error(raw, rc).context("Failed to open database connection");
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  auto conn = std::make_shared<Connection>(raw);

  if (auto r = conn->execute_batch("PRAGMA foreign_keys = ON"); !r)
    return std::unexpected(std::move(r).error().context("Failed to enable foreign keys"));
  // The rollback journals of single statements inside a long write stay in
  // memory rather than in temporary files; what reaches the disk is the same.
  if (auto r = conn->execute_batch("PRAGMA temp_store = MEMORY"); !r)
    util::log::get("db")->warn("Failed to keep temporary storage in memory: {}",
                               r.error().message());

  {
    // The row names the journal mode now in force; only a failing statement is reported.
    auto wal = [&]() -> util::Result<void> {
      auto stmt = TRY(conn->prepare("PRAGMA journal_mode = WAL"));
      (void)TRY(stmt.step());
      return {};
    }();
    if (!wal)
      util::log::get("db")->warn("Failed to enable WAL mode: {}. Using default journal mode.",
                                 wal.error().message());
  }

  TRY(migrations::run_migrations(conn));
  return Database(std::move(conn));
}

} // namespace db

#include "db/database.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <system_error>
#include <unistd.h>

#include "db/migrations.h"
#include "db/statement.h"
#include "util/log.h"
#include "util/private_files.h"

namespace db {

namespace {

// The error carries SQLite's message as it stands, since it is what a caller
// shows; the result code goes to the log alone.
util::Error sqlite_message(std::string message, int code) {
  util::log::get("db")->debug("SQLite error {}: {}", code, message);
  return util::Error(std::move(message));
}

util::Error system_error(const std::string &file, int code) {
  return util::Error("\"" + file + "\": " + std::generic_category().message(code));
}

// A file of the file system, not SQLite's in-memory store or a URI.
bool names_file(const std::string &file) {
  return !file.empty() && file != ":memory:" && !file.starts_with("file:");
}

// The store and the journal files SQLite keeps beside it.
constexpr std::array<const char *, 4> kStoreSuffixes{"", "-wal", "-shm", "-journal"};

// Earlier versions left the store readable by every local user. A mode that
// cannot be changed does not keep the notes from opening. Only files are
// touched: something else in their place is for the opening to report.
void restrict_store_files(const std::string &file) {
  for (const char *suffix : kStoreSuffixes) {
    const std::filesystem::path path = file + suffix;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
      continue;
    if (auto restricted = util::restrict_to_owner(path); !restricted)
      util::log::get("db")->warn("Cannot make the database file private to its owner: {}",
                                 restricted.error().message());
  }
}

// A new store is its owner's alone from the start; SQLite gives the journal
// files it makes beside it the same mode.
util::Result<void> create_private_file(const std::string &file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno == EEXIST)
    return {};
  return std::unexpected(system_error(file, errno).context("cannot create the database file"));
}

// Why a store that opened cannot take changes.
enum class WriteRefusal {
  // The files that SQLite must make beside the store (its folder read-only,
  // or they exist and cannot be opened).
  journal_files,
  // The store or its journal files are read-only.
  read_only,
};

std::optional<WriteRefusal> write_refusal(int code) {
  if (code == SQLITE_READONLY_DIRECTORY || (code & 0xff) == SQLITE_CANTOPEN)
    return WriteRefusal::journal_files;
  if ((code & 0xff) == SQLITE_READONLY)
    return WriteRefusal::read_only;
  return std::nullopt;
}

util::Error write_refusal_error(const std::filesystem::path &path, WriteRefusal refusal,
                                util::Error sqlite) {
  if (refusal == WriteRefusal::journal_files) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(path, ec).parent_path();
    if (ec)
      dir = path.parent_path();
    return std::move(sqlite).context("Failed to create the database journal files in \"" +
                                     dir.string() + "\"");
  }
  return std::move(sqlite).context("Failed to open \"" + path.string() + "\" for writing");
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
    if (auto made = util::create_private_directories(path.parent_path()); !made)
      return std::unexpected(
          std::move(made).error().context("Failed to create database directory"));
  }

  const std::string file = path.string();
  if (file.find('\0') != std::string::npos)
    return std::unexpected(
        util::Error("path contains a NUL character").context("Failed to open database connection"));
  if (names_file(file)) {
    restrict_store_files(file);
    if (auto made = create_private_file(file); !made)
      return std::unexpected(std::move(made).error().context("Failed to open database connection"));
  }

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
    util::Error err = sqlite_error(raw, rc);
    // SQLite's words are the same for every reason; the system's say which.
    if (const int os = raw != nullptr ? sqlite3_system_errno(raw) : 0; os != 0)
      err = util::Error(err.message(), system_error(file, os));
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(err).context("Failed to open database connection"));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  auto conn = std::make_shared<Connection>(raw);
  // SQLite falls back to reading alone when the file cannot be written; every
  // change would then fail.
  if (sqlite3_db_readonly(raw, "main") == 1)
    return std::unexpected(write_refusal_error(path, WriteRefusal::read_only,
                                               util::Error(sqlite3_errstr(SQLITE_READONLY))));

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
    if (!wal) {
      if (auto refusal = write_refusal(sqlite3_extended_errcode(raw)))
        return std::unexpected(write_refusal_error(path, *refusal, std::move(wal).error()));
      util::log::get("db")->warn("Failed to enable WAL mode: {}. Using default journal mode.",
                                 wal.error().message());
    }
  }

  // A store that reads but takes no writes (its folder or its journal files
  // read-only) would otherwise fail in the migrations as though its schema
  // were at fault, or at the first change. Taking the write lock and letting
  // it go writes nothing. Any other failure is left to the steps that follow.
  if (auto begun = conn->execute_batch("BEGIN IMMEDIATE"); !begun) {
    if (auto refusal = write_refusal(sqlite3_extended_errcode(raw)))
      return std::unexpected(write_refusal_error(path, *refusal, std::move(begun).error()));
  } else if (auto ended = conn->execute_batch("ROLLBACK"); !ended) {
    return std::unexpected(std::move(ended).error().context("Failed to open database connection"));
  }

  TRY(migrations::run_migrations(conn));
  return Database(std::move(conn));
}

} // namespace db

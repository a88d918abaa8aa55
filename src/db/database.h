#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "util/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

class Statement;

// The one SQLite connection of the process and the lock that serialises its
// use. Prepared statements are cached per SQL text and reused under the lock.
class Connection {
public:
  explicit Connection(sqlite3 *handle) : handle_(handle) {}
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  [[nodiscard]] sqlite3 *handle() const { return handle_; }

  // Held for one repository operation at a time. Recursive so that a caller
  // can hold it across several operations that must not interleave with
  // another caller's (a note write and the queueing of its mutation).
  std::recursive_mutex mutex;
  [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex); }

  // Returns the cached statement for `sql`, prepared on first use; must be
  // called with the mutex held. The statement is reset when the guard ends.
  [[nodiscard]] util::Result<Statement> prepare(std::string_view sql);

  // Length of the last full note list; read and written under the mutex.
  std::size_t note_list_hint = 0;

  // The queued mutations that a push has read and is sending, by id; read
  // and written under the mutex. Kept in memory, so that a process that
  // stops while sending leaves no mark behind.
  std::unordered_multiset<std::string> on_its_way;

  // True outside an open transaction.
  [[nodiscard]] bool autocommit() const;

  // Runs a batch of statements; the first failing one stops it.
  [[nodiscard]] util::Result<void> execute_batch(const char *sql);

private:
  sqlite3 *handle_;
  std::unordered_map<std::string, sqlite3_stmt *> cache_;
};

using ConnectionHandle = std::shared_ptr<Connection>;

// Wraps the last error of the connection as an error value.
[[nodiscard]] util::Error sqlite_error(sqlite3 *handle);
[[nodiscard]] util::Error sqlite_error(sqlite3 *handle, int code);

class Database {
public:
  // Creates the directory chain, opens or creates the file, enables foreign
  // keys and WAL, and brings the schema to the current version.
  [[nodiscard]] static util::Result<Database> open(const std::filesystem::path &path);

  [[nodiscard]] const ConnectionHandle &conn() const { return conn_; }

private:
  explicit Database(ConnectionHandle conn) : conn_(std::move(conn)) {}
  ConnectionHandle conn_;
};

} // namespace db

#include "db/transaction.h"

#include "db/statement.h"

namespace db {
namespace {

// Savepoints are opened once or several times per note written; the cached
// statements spare parsing their SQL each time.
util::Result<void> run(Connection &conn, std::string_view sql) {
  auto stmt = TRY(conn.prepare(sql));
  return stmt.run();
}

} // namespace

util::Result<Savepoint> Savepoint::begin(Connection &conn) {
  TRY(run(conn, "SAVEPOINT norvane_write"));
  return Savepoint(conn);
}

util::Result<void> Savepoint::commit() {
  Connection *conn = conn_;
  auto released = run(*conn, "RELEASE norvane_write");
  if (released)
    conn_ = nullptr;
  return released;
}

void Savepoint::rollback() {
  if (conn_ == nullptr)
    return;
  // Undo, then leave the savepoint; an outer transaction stays open.
  (void)run(*conn_, "ROLLBACK TO norvane_write");
  (void)run(*conn_, "RELEASE norvane_write");
  conn_ = nullptr;
}

} // namespace db

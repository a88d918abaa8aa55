#include "db/transaction.h"

namespace db {

util::Result<Savepoint> Savepoint::begin(Connection &conn) {
  TRY(conn.execute_batch("SAVEPOINT norvane_write"));
  return Savepoint(conn);
}

util::Result<void> Savepoint::commit() {
  Connection *conn = conn_;
  auto released = conn->execute_batch("RELEASE norvane_write");
  if (released)
    conn_ = nullptr;
  return released;
}

void Savepoint::rollback() {
  if (conn_ == nullptr)
    return;
  // Undo, then leave the savepoint; an outer transaction stays open.
  (void)conn_->execute_batch("ROLLBACK TO norvane_write");
  (void)conn_->execute_batch("RELEASE norvane_write");
  conn_ = nullptr;
}

} // namespace db

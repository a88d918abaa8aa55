#pragma once

#include "db/database.h"
#include "util/error.h"

namespace db {

// A savepoint on the connection: nests inside an open transaction (or opens
// one), and rolls its writes back unless committed. Take the connection lock
// before making one and keep it until the guard is gone.
class Savepoint {
public:
  [[nodiscard]] static util::Result<Savepoint> begin(Connection &conn);
  Savepoint(Savepoint &&other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Savepoint &operator=(Savepoint &&) = delete;
  Savepoint(const Savepoint &) = delete;
  Savepoint &operator=(const Savepoint &) = delete;
  ~Savepoint() { rollback(); }

  [[nodiscard]] util::Result<void> commit();

private:
  explicit Savepoint(Connection &conn) : conn_(&conn) {}
  void rollback();

  Connection *conn_;
};

} // namespace db

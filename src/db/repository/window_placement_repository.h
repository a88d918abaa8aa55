#pragma once

#include <optional>
#include <string_view>

#include "db/database.h"
#include "db/models.h"

namespace db::repository {

// One saved window placement per note id, shared by every owner.
class WindowPlacementRepository {
public:
  explicit WindowPlacementRepository(ConnectionHandle conn) : conn_(std::move(conn)) {}
  explicit WindowPlacementRepository(const Database &db) : conn_(db.conn()) {}

  [[nodiscard]] util::Result<std::optional<models::WindowPlacement>> get(std::string_view note_id) const;
  [[nodiscard]] util::Result<void> upsert(const models::WindowPlacement &placement) const;

private:
  ConnectionHandle conn_;
};

} // namespace db::repository

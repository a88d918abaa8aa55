/*
 * Wraps a connection handle for lookup, overwrite and removal of one value by its key; each call
 * stands alone, so no order is required between them.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"

namespace db::repository {

// Named text values in `sync_metadata`; not owner-scoped.
class MetadataRepository {
public:
  explicit MetadataRepository(ConnectionHandle conn) : conn_(std::move(conn)) {}
  explicit MetadataRepository(const Database &db) : conn_(db.conn()) {}

  [[nodiscard]] util::Result<std::optional<std::string>> get(std::string_view key) const;
  [[nodiscard]] util::Result<void> set(std::string_view key, std::string_view value) const;
  [[nodiscard]] util::Result<void> remove(std::string_view key) const;

private:
  // Must not be empty: the methods dereference it without a check.
  ConnectionHandle conn_;
};

} // namespace db::repository

/*
 * Stores text values under keys in `sync_metadata`, one statement per call, prepared and run while
 * the connection's lock is held.
 */
#include "db/repository/metadata_repository.h"

#include "db/statement.h"

namespace db::repository {

util::Result<std::optional<std::string>> MetadataRepository::get(std::string_view key) const {
  auto guard = conn_->lock();
  auto stmt = TRY(conn_->prepare("SELECT value FROM sync_metadata WHERE key = ?1"));
  TRY(stmt.bind(1, key));
  // No row means the key was never set or has been removed; that is an empty optional, not an
  // error.
  if (!TRY(stmt.step()))
    return std::optional<std::string>{};
  return TRY(stmt.text(0));
}

util::Result<void> MetadataRepository::set(std::string_view key, std::string_view value) const {
  auto guard = conn_->lock();
  return util::with_context(
      [&]() -> util::Result<void> {
        // Setting a key again overwrites its value and time in the same row instead of failing on
        // the conflict.
        auto stmt = TRY(conn_->prepare(
            "INSERT INTO sync_metadata (key, value, updated_at) VALUES (?1, ?2, datetime('now')) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = "
            "excluded.updated_at"));
        TRY(stmt.bind(1, key));
        TRY(stmt.bind(2, value));
        return stmt.run();
      }(),
      "Failed to set metadata");
}

util::Result<void> MetadataRepository::remove(std::string_view key) const {
  auto guard = conn_->lock();
  // Removing an absent key matches no row, which SQLite does not treat as an error.
  auto stmt = TRY(conn_->prepare("DELETE FROM sync_metadata WHERE key = ?1"));
  TRY(stmt.bind(1, key));
  return stmt.run();
}

} // namespace db::repository

#include "db/migrations.h"

#include <fmt/format.h>

#include "db/statement.h"
#include "util/log.h"

namespace db::migrations {

namespace {

constexpr const char *kMigration1 = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS notes (
    id TEXT PRIMARY KEY,
    type TEXT NOT NULL CHECK (type IN ('text', 'checklist', 'voice', 'conversation')),
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    color TEXT NOT NULL,
    pinned INTEGER NOT NULL DEFAULT 0,
    archived INTEGER NOT NULL DEFAULT 0,
    deleted_at TEXT,
    version INTEGER NOT NULL,
    sync_state TEXT NOT NULL CHECK (sync_state IN ('synced', 'pending', 'conflict', 'error')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_notes_updated_at ON notes(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_notes_created_at ON notes(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_notes_pinned ON notes(pinned) WHERE pinned = 1;
CREATE INDEX IF NOT EXISTS idx_notes_archived ON notes(archived) WHERE archived = 1;
CREATE INDEX IF NOT EXISTS idx_notes_deleted ON notes(deleted_at) WHERE deleted_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_notes_sync_state ON notes(sync_state) WHERE sync_state != 'synced';

CREATE TABLE IF NOT EXISTS checklist_items (
    id TEXT PRIMARY KEY,
    note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    completed INTEGER NOT NULL DEFAULT 0,
    position INTEGER NOT NULL,
    UNIQUE(note_id, position)
);

CREATE INDEX IF NOT EXISTS idx_checklist_items_note_id ON checklist_items(note_id, position);

CREATE TABLE IF NOT EXISTS pending_mutations (
    id TEXT PRIMARY KEY,
    note_id TEXT NOT NULL,
    operation TEXT NOT NULL CHECK (operation IN ('create', 'update', 'delete')),
    payload TEXT NOT NULL,
    version INTEGER NOT NULL,
    retry_count INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL,
    next_attempt_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_pending_mutations_next_attempt ON pending_mutations(next_attempt_at);
CREATE INDEX IF NOT EXISTS idx_pending_mutations_note_id ON pending_mutations(note_id);

CREATE TABLE IF NOT EXISTS sync_metadata (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS window_placements (
    note_id TEXT PRIMARY KEY,
    x INTEGER NOT NULL,
    y INTEGER NOT NULL,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    always_on_top INTEGER NOT NULL DEFAULT 0,
    display_index INTEGER
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql";

constexpr const char *kMigration2 = R"sql(
DROP INDEX IF EXISTS idx_pending_mutations_next_attempt;
CREATE INDEX idx_pending_mutations_next_attempt ON pending_mutations(next_attempt_at);
)sql";

// Existing rows get an owner: the stored sign-in when there is one, otherwise
// synced notes belong to an account that is no longer known.
constexpr const char *kMigration3 = R"sql(
ALTER TABLE notes ADD COLUMN owner_id TEXT NOT NULL DEFAULT 'local';

UPDATE notes SET owner_id = CASE
    WHEN EXISTS (SELECT 1 FROM sync_metadata WHERE key = 'auth_identity_key')
        THEN (SELECT value FROM sync_metadata WHERE key = 'auth_identity_key')
    WHEN sync_state = 'synced' THEN 'legacy-cloud'
    ELSE 'local'
END;

CREATE INDEX idx_notes_owner_updated ON notes(owner_id, updated_at DESC);

ALTER TABLE pending_mutations ADD COLUMN owner_id TEXT NOT NULL DEFAULT 'local';

UPDATE pending_mutations SET owner_id = COALESCE(
    (SELECT notes.owner_id FROM notes WHERE notes.id = pending_mutations.note_id),
    (SELECT value FROM sync_metadata WHERE key = 'auth_identity_key'),
    'local'
);

CREATE INDEX idx_pending_mutations_owner_attempt ON pending_mutations(owner_id, next_attempt_at);
)sql";

util::Result<std::int32_t> read_version(Connection &conn) {
  auto stmt = TRY(conn.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
  if (!TRY(stmt.step()))
    return util::fail("Query returned no rows");
  return TRY(stmt.int32(0));
}

} // namespace

const std::array<const char *, 3> MIGRATIONS = {kMigration1, kMigration2, kMigration3};

util::Result<void> run_migrations(const ConnectionHandle &conn) {
  auto guard = conn->lock();
  auto log = util::log::get("db::migrations");

  // A failed read (a new file has no table yet) counts as version 0.
  const std::int32_t current = read_version(*conn).value_or(0);

  for (std::size_t i = 0; i < MIGRATIONS.size(); ++i) {
    const auto version = static_cast<std::int32_t>(i + 1);
    if (version <= current)
      continue;
    log->info("Applying migration {}", version);
    if (auto r = conn->execute_batch(MIGRATIONS[i]); !r)
      return std::unexpected(
          std::move(r).error().context(fmt::format("Failed to apply migration {}", version)));
    auto recorded = [&]() -> util::Result<void> {
      auto stmt = TRY(conn->prepare("INSERT INTO schema_migrations (version) VALUES (?1)"));
      TRY(stmt.bind(1, version));
      return stmt.run();
    }();
    if (!recorded)
      return std::unexpected(std::move(recorded).error().context(
          fmt::format("Failed to record migration {}", version)));
    log->info("Migration {} applied successfully", version);
  }
  return {};
}

} // namespace db::migrations

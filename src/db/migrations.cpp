#include "db/migrations.h"

#include <fmt/format.h>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/payload_fold.h"
#include "db/statement.h"
#include "db/transaction.h"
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

// The step of code that follows the scripts, and the newest version.
constexpr std::int32_t kFoldVersion = 4;

util::Result<std::int32_t> read_version(Connection &conn) {
  auto stmt = TRY(conn.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
  if (!TRY(stmt.step()))
    return util::fail("Query returned no rows");
  return TRY(stmt.int32(0));
}

// The statements of a script, in order.
std::vector<std::string> statements_of(std::string_view script) {
  std::vector<std::string> out;
  std::string current;
  for (const char c : script) {
    if (current.empty() && (c == ' ' || c == '\n' || c == '\t' || c == '\r'))
      continue;
    current += c;
    if (c == ';' && sqlite3_complete(current.c_str()) != 0)
      out.push_back(std::exchange(current, {}));
  }
  return out;
}

util::Result<bool> has_row(Connection &conn, const char *sql, const char *a, const char *b) {
  auto stmt = TRY(conn.prepare(sql));
  TRY(stmt.bind(1, a));
  if (b != nullptr)
    TRY(stmt.bind(2, b));
  return stmt.step();
}

// What each statement of migration 3 leaves in the schema, in script order:
// a column or an index. The two updates leave nothing to see.
struct Trace {
  const char *table = nullptr;
  const char *column = nullptr;
  const char *index = nullptr;
};
constexpr std::array<Trace, 6> kMigration3Traces{{
    {.table = "notes", .column = "owner_id"},
    {},
    {.index = "idx_notes_owner_updated"},
    {.table = "pending_mutations", .column = "owner_id"},
    {},
    {.index = "idx_pending_mutations_owner_attempt"},
}};

util::Result<bool> left_in_place(Connection &conn, const Trace &trace) {
  if (trace.index != nullptr)
    return has_row(conn, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1",
                   trace.index, nullptr);
  return has_row(conn, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", trace.table,
                 trace.column);
}

// A process stopped inside migration 3 leaves the statements before the stop
// applied (each commits by itself) and the version unrecorded; running the
// script again would fail on its first statement for ever. Returns the
// statements still to run when the schema shows such a stop: the ones after
// the last whose trace is in place. An update right after that point may have
// run already; it sets each owner from values the stopped run left as they
// were, so running it again gives the same owners. Returns nothing when the
// script has not started, or when the schema is not what a stop leaves.
util::Result<std::optional<std::vector<std::string>>>
unfinished_part_of_migration_3(Connection &conn) {
  std::vector<std::string> statements = statements_of(kMigration3);
  if (statements.size() != kMigration3Traces.size())
    return std::nullopt;
  std::array<bool, kMigration3Traces.size()> in_place{};
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < kMigration3Traces.size(); ++i) {
    const Trace &trace = kMigration3Traces[i];
    if (trace.table == nullptr && trace.index == nullptr)
      continue;
    in_place[i] = TRY(left_in_place(conn, trace));
    if (in_place[i])
      last = i;
  }
  if (!last)
    return std::nullopt;
  for (std::size_t i = 0; i < *last; ++i) {
    const Trace &trace = kMigration3Traces[i];
    if ((trace.table != nullptr || trace.index != nullptr) && !in_place[i])
      return std::nullopt;
  }
  statements.erase(statements.begin(), statements.begin() + static_cast<std::ptrdiff_t>(*last) + 1);
  return statements;
}

// Earlier builds queued every save of a note as an update of its own.
// Folds each run of the local owner's updates of one note, with no other
// change of the note between them, into the run's first row, as a new update
// is folded when it is queued: that row keeps its id, place, version and
// retry state and takes every field as the run left it. One transaction, so
// that a stop leaves all of it or none; run again, it finds nothing to fold.
util::Result<std::size_t> fold_queued_local_updates(Connection &conn) {
  struct Row {
    std::string id;
    std::string note_id;
    bool update = false;
  };
  std::vector<Row> rows;
  {
    auto listed = TRY(conn.prepare("SELECT id, note_id, operation FROM pending_mutations WHERE "
                                   "owner_id = 'local' ORDER BY note_id, created_at, rowid"));
    while (TRY(listed.step()))
      rows.push_back(
          {TRY(listed.text(0)), TRY(listed.text(1)), TRY(listed.text_view(2)) == "update"});
  }
  const auto payload_of = [&](const std::string &id) -> util::Result<std::string> {
    auto read = TRY(conn.prepare("SELECT payload FROM pending_mutations WHERE id = ?1"));
    TRY(read.bind(1, id));
    if (!TRY(read.step()))
      return util::fail("Query returned no rows");
    return TRY(read.text(0));
  };

  auto savepoint = TRY(Savepoint::begin(conn));
  // The first update of the run being folded, and its payload so far.
  const Row *head = nullptr;
  std::string payload;
  bool changed = false;
  const auto finish_run = [&]() -> util::Result<void> {
    if (head != nullptr && changed) {
      auto write = TRY(conn.prepare("UPDATE pending_mutations SET payload = ?2 WHERE id = ?1"));
      TRY(write.bind(1, head->id));
      TRY(write.bind(2, payload));
      TRY(write.run());
    }
    head = nullptr;
    changed = false;
    return {};
  };
  std::size_t folded = 0;
  for (const Row &row : rows) {
    if (head != nullptr && row.update && row.note_id == head->note_id) {
      const std::string later = TRY(payload_of(row.id));
      if (auto both = fold_update_payload(payload, later)) {
        payload = std::move(*both);
        changed = true;
        auto drop = TRY(conn.prepare("DELETE FROM pending_mutations WHERE id = ?1"));
        TRY(drop.bind(1, row.id));
        TRY(drop.run());
        ++folded;
        continue;
      }
    }
    TRY(finish_run());
    if (row.update) {
      head = &row;
      payload = TRY(payload_of(row.id));
    }
  }
  TRY(finish_run());
  TRY(savepoint.commit());
  return folded;
}

} // namespace

const std::array<const char *, 3> MIGRATIONS = {kMigration1, kMigration2, kMigration3};

util::Result<void> run_migrations(const ConnectionHandle &conn) {
  auto guard = conn->lock();
  auto log = util::log::get("db::migrations");

  // A failed read (a new file has no table yet) counts as version 0.
  const std::int32_t current = read_version(*conn).value_or(0);

  for (std::int32_t version = 1; version <= kFoldVersion; ++version) {
    if (version <= current)
      continue;
    log->info("Applying migration {}", version);
    auto applied = [&]() -> util::Result<void> {
      if (version == kFoldVersion) {
        const std::size_t folded = TRY(fold_queued_local_updates(*conn));
        log->info("Folded {} queued updates into the update of their note queued before them",
                  folded);
        return {};
      }
      if (version == 3) {
        auto unfinished = TRY(unfinished_part_of_migration_3(*conn));
        if (unfinished) {
          log->warn("Migration 3 was stopped before it was recorded: finishing it ({} of its {} "
                    "statements still to run)",
                    unfinished->size(), kMigration3Traces.size());
          for (const std::string &statement : *unfinished)
            TRY(conn->execute_batch(statement.c_str()));
          return {};
        }
      }
      return conn->execute_batch(MIGRATIONS[static_cast<std::size_t>(version - 1)]);
    }();
    if (!applied)
      return std::unexpected(
          std::move(applied).error().context(fmt::format("Failed to apply migration {}", version)));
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

#include "test_store.h"

#include "db/migrations.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"

namespace {

// Runs raw SQL against a closed database file.
void raw_exec(const std::filesystem::path &file, const std::string &sql) {
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
  char *err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

std::vector<std::string> raw_column(const std::filesystem::path &file, const std::string &sql) {
  sqlite3 *h = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
  std::vector<std::string> out;
  sqlite3_exec(
      h, sql.c_str(),
      [](void *ctx, int, char **values, char **) {
        static_cast<std::vector<std::string> *>(ctx)->push_back(values[0] ? values[0] : "NULL");
        return 0;
      },
      &out, nullptr);
  sqlite3_close(h);
  return out;
}

// Leaves a database at the given schema version, as an older build would have.
void make_database_at(const std::filesystem::path &file, int version) {
  for (int v = 1; v <= version; ++v) {
    raw_exec(file, db::migrations::MIGRATIONS[static_cast<std::size_t>(v - 1)]);
    raw_exec(file, "INSERT INTO schema_migrations (version) VALUES (" + std::to_string(v) + ")");
  }
}

} // namespace

TEST(Database, CreatesDirectoryChainAndMigratesToVersionThree) {
  TempDir dir;
  const auto file = dir.path() / "a" / "b" / "notes.db";
  auto db = db::Database::open(file);
  ASSERT_TRUE(db) << db.error().describe();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(raw_column(file, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(raw_column(file, "SELECT COUNT(*) FROM schema_migrations WHERE applied_at IS NOT NULL"),
            (std::vector<std::string>{"3"}));
  EXPECT_EQ(raw_column(file, "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
  const auto indexes = raw_column(file, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                        "name LIKE 'idx_%' ORDER BY name");
  EXPECT_EQ(indexes, (std::vector<std::string>{
                         "idx_checklist_items_note_id", "idx_notes_archived", "idx_notes_created_at",
                         "idx_notes_deleted", "idx_notes_owner_updated", "idx_notes_pinned",
                         "idx_notes_sync_state", "idx_notes_updated_at",
                         "idx_pending_mutations_next_attempt", "idx_pending_mutations_note_id",
                         "idx_pending_mutations_owner_attempt"}));
  EXPECT_EQ(raw_column(file, "SELECT name FROM pragma_table_info('notes') ORDER BY cid DESC LIMIT 1"),
            (std::vector<std::string>{"owner_id"}));
}

TEST(Database, ReopeningRunsNoScript) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  ASSERT_TRUE(db::Database::open(file));
  ASSERT_TRUE(db::Database::open(file));
  EXPECT_EQ(raw_column(file, "SELECT COUNT(*) FROM schema_migrations"), (std::vector<std::string>{"3"}));
}

TEST(Database, OpeningFailuresCarryTheStepMessage) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "notes.db");
  auto in_place = db::Database::open(dir.path() / "notes.db");
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error().message(), "Failed to open database connection");
  ASSERT_NE(in_place.error().cause(), nullptr);

  // A file where a directory of the chain should be.
  raw_exec(dir.path() / "blocker", "CREATE TABLE t(x)");
  auto blocked = db::Database::open(dir.path() / "blocker" / "sub" / "notes.db");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "Failed to create database directory");
}

TEST(Database, UnreadableVersionRerunsMigrationOneAndFailsToRecordIt) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  ASSERT_TRUE(db::Database::open(file));
  // A version beyond 32 bits cannot be read back.
  raw_exec(file, "INSERT INTO schema_migrations (version) VALUES (3000000000)");
  auto reopened = db::Database::open(file);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message(), "Failed to record migration 1");
}

TEST(Database, HalfAppliedMigrationThreeFailsEveryLaterStart) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  make_database_at(file, 2);
  // The first statement of the third script ran, then the process stopped.
  raw_exec(file, "ALTER TABLE notes ADD COLUMN owner_id TEXT NOT NULL DEFAULT 'local'");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto opened = db::Database::open(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Failed to apply migration 3");
  }
  EXPECT_EQ(raw_column(file, "SELECT MAX(version) FROM schema_migrations"), (std::vector<std::string>{"2"}));
}

struct LegacyCase {
  int from_version;
  bool with_identity;
  // expected owners of: synced note, pending note, mutation of the synced note, orphan mutation
  std::vector<std::string> owners;
};

class MigrationFromOlderVersion : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(MigrationFromOlderVersion, GivesExistingRowsTheirOwner) {
  const auto &c = GetParam();
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  if (c.from_version > 0) {
    make_database_at(file, c.from_version);
    raw_exec(file, R"sql(
      INSERT INTO notes (id, type, title, content, color, version, sync_state, created_at, updated_at)
        VALUES ('s', 'text', '', '', 'y', 1, 'synced', 't', 't'),
               ('p', 'text', '', '', 'y', 1, 'pending', 't', 't');
      INSERT INTO pending_mutations (id, note_id, operation, payload, version, created_at, next_attempt_at)
        VALUES ('m1', 's', 'update', '{}', 1, 't', 't'),
               ('m2', 'gone', 'delete', '{}', 1, 't', 't');
    )sql");
    if (c.with_identity)
      raw_exec(file, "INSERT INTO sync_metadata (key, value) VALUES ('auth_identity_key', 'tid:oid')");
  }
  auto db = db::Database::open(file);
  ASSERT_TRUE(db) << db.error().describe();
  EXPECT_EQ(raw_column(file, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3"}));
  if (c.from_version == 0)
    return;
  auto owners = raw_column(file, "SELECT owner_id FROM notes ORDER BY id DESC");
  auto mutation_owners = raw_column(file, "SELECT owner_id FROM pending_mutations ORDER BY id");
  owners.insert(owners.end(), mutation_owners.begin(), mutation_owners.end());
  EXPECT_EQ(owners, c.owners);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, MigrationFromOlderVersion,
    ::testing::Values(LegacyCase{0, false, {}},
                      LegacyCase{1, false, {"legacy-cloud", "local", "legacy-cloud", "local"}},
                      LegacyCase{2, false, {"legacy-cloud", "local", "legacy-cloud", "local"}},
                      LegacyCase{1, true, {"tid:oid", "tid:oid", "tid:oid", "tid:oid"}},
                      LegacyCase{2, true, {"tid:oid", "tid:oid", "tid:oid", "tid:oid"}}),
    [](const auto &info) {
      return "FromVersion" + std::to_string(info.param.from_version) +
             (info.param.with_identity ? "WithIdentity" : "WithoutIdentity");
    });

TEST_F(StoreTest, LegacyCloudNotesAreNeverVisible) {
  exec("INSERT INTO notes (id, type, title, content, color, version, sync_state, created_at, "
       "updated_at, owner_id) VALUES ('old', 'text', '', '', 'y', 1, 'synced', 't', 't', 'legacy-cloud')");
  db::repository::NotesRepository notes(database());
  EXPECT_TRUE(notes.get_all()->empty());
  sign_in("someone");
  EXPECT_TRUE(notes.get_all()->empty());
  EXPECT_FALSE(notes.get_by_id("old")->has_value());
}

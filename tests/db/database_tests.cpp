#include "test_store.h"

#include "db/migrations.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"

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
                         "idx_checklist_items_note_id", "idx_notes_archived",
                         "idx_notes_created_at", "idx_notes_deleted", "idx_notes_owner_updated",
                         "idx_notes_pinned", "idx_notes_sync_state", "idx_notes_updated_at",
                         "idx_pending_mutations_next_attempt", "idx_pending_mutations_note_id",
                         "idx_pending_mutations_owner_attempt"}));
  EXPECT_EQ(
      raw_column(file, "SELECT name FROM pragma_table_info('notes') ORDER BY cid DESC LIMIT 1"),
      (std::vector<std::string>{"owner_id"}));
}

TEST(Database, ReopeningRunsNoScript) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  ASSERT_TRUE(db::Database::open(file));
  ASSERT_TRUE(db::Database::open(file));
  EXPECT_EQ(raw_column(file, "SELECT COUNT(*) FROM schema_migrations"),
            (std::vector<std::string>{"3"}));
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

// The schema of a store made from scratch, to compare mended ones with.
std::vector<std::string> fresh_schema() {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  EXPECT_TRUE(db::Database::open(file));
  return schema_of(file);
}

struct StoppedMigration {
  int statements_applied;
  bool with_identity;
  int still_to_run;
};

class StoppedMigrationThree : public ::testing::TestWithParam<StoppedMigration> {};

TEST_P(StoppedMigrationThree, IsFinishedOnTheNextStart) {
  const auto &c = GetParam();
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  make_version_2_store(file, 12, c.with_identity);
  run_first_statements(file, db::migrations::MIGRATIONS[2], c.statements_applied);

  testing::internal::CaptureStdout();
  auto opened = db::Database::open(file);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(opened) << opened.error().describe();
  EXPECT_NE(log.find("Migration 3 was stopped before it was recorded: finishing it (" +
                     std::to_string(c.still_to_run) + " of its 6 statements still to run)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Migration 3 applied successfully"), std::string::npos) << log;

  EXPECT_EQ(raw_column(file, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(schema_of(file), fresh_schema());
  expect_owners_of_version_2_store(file, 12, c.with_identity);
  db::repository::NotesRepository notes(*opened);
  EXPECT_EQ(notes.get_all()->size(), c.with_identity ? 0u : 8u);
}

// Each statement commits by itself, so a stop leaves the first n applied. An
// update whose effect cannot be seen runs again.
INSTANTIATE_TEST_SUITE_P(
    EveryStopPoint, StoppedMigrationThree,
    ::testing::Values(StoppedMigration{1, false, 5}, StoppedMigration{2, false, 5},
                      StoppedMigration{3, false, 3}, StoppedMigration{4, false, 2},
                      StoppedMigration{5, false, 2}, StoppedMigration{6, false, 0},
                      StoppedMigration{1, true, 5}, StoppedMigration{2, true, 5},
                      StoppedMigration{4, true, 2}, StoppedMigration{5, true, 2}),
    [](const auto &info) {
      return "After" + std::to_string(info.param.statements_applied) + "Statements" +
             (info.param.with_identity ? "WithIdentity" : "WithoutIdentity");
    });

TEST(Database, AMigrationThreeSchemaNoStopLeavesIsNotMended) {
  // Each is missing a step that a stopped run would have made before the
  // next one present.
  const char *const broken[] = {
      "ALTER TABLE pending_mutations ADD COLUMN owner_id TEXT NOT NULL DEFAULT 'local'",
      "ALTER TABLE notes ADD COLUMN owner_id TEXT NOT NULL DEFAULT 'local';"
      "ALTER TABLE pending_mutations ADD COLUMN owner_id TEXT NOT NULL DEFAULT 'local'",
  };
  for (const char *sql : broken) {
    TempDir dir;
    const auto file = dir.path() / "notes.db";
    make_database_at(file, 2);
    raw_exec(file, sql);
    auto opened = db::Database::open(file);
    ASSERT_FALSE(opened) << sql;
    EXPECT_EQ(opened.error().message(), "Failed to apply migration 3");
    EXPECT_EQ(raw_column(file, "SELECT MAX(version) FROM schema_migrations"),
              (std::vector<std::string>{"2"}));
  }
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
      raw_exec(file,
               "INSERT INTO sync_metadata (key, value) VALUES ('auth_identity_key', 'tid:oid')");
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
       "updated_at, owner_id) VALUES ('old', 'text', '', '', 'y', 1, 'synced', 't', 't', "
       "'legacy-cloud')");
  db::repository::NotesRepository notes(database());
  EXPECT_TRUE(notes.get_all()->empty());
  sign_in("someone");
  EXPECT_TRUE(notes.get_all()->empty());
  EXPECT_FALSE(notes.get_by_id("old")->has_value());
}

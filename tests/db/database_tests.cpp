/*
 * Opens SQLite stores in temporary directories through db::Database::open and checks what that
 * leaves on disk: the migrated schema, file modes, owners given to old rows, a folded mutation
 * queue, or an untouched folder after a refused opening. A test puts the files into some state,
 * opens the store, then compares. raw_exec and raw_column are given the file's path rather than
 * the Database under test. Journal files come either from a store still held open or from a child
 * process that ends without closing its connection.
 */
#include "test_store.h"

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/migrations.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"
#include "file_modes.h"

TEST(Database, CreatesDirectoryChainAndMigratesToVersionFour) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so the opening has to make both before SQLite can create the
  // file.
  const auto file = dir.path() / "a" / "b" / "notes.db";
  auto db = db::Database::open(file);
  ASSERT_TRUE(db) << db.error().describe();
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(raw_column(file, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3", "4"}));
  // Four rows with a time, against the four versions above, means no migration was recorded
  // without its applied_at.
  EXPECT_EQ(raw_column(file, "SELECT COUNT(*) FROM schema_migrations WHERE applied_at IS NOT NULL"),
            (std::vector<std::string>{"4"}));
  // WAL mode is stored in the database file itself, which is why a read by path can see what the
  // opening set.
  EXPECT_EQ(raw_column(file, "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
  // The prefix leaves out the indexes SQLite makes by itself for keys, which are named
  // sqlite_autoindex_. The list is compared whole, so a migration that adds or drops an idx_ index
  // has to change it here too.
  const auto indexes = raw_column(file, "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                        "name LIKE 'idx_%' ORDER BY name");
  EXPECT_EQ(indexes, (std::vector<std::string>{
                         "idx_checklist_items_note_id", "idx_notes_archived",
                         "idx_notes_created_at", "idx_notes_deleted", "idx_notes_owner_updated",
                         "idx_notes_pinned", "idx_notes_sync_state", "idx_notes_updated_at",
                         "idx_pending_mutations_next_attempt", "idx_pending_mutations_note_id",
                         "idx_pending_mutations_owner_attempt"}));
  // The highest cid is the table's last column. A later migration that appends a column to notes
  // changes this answer.
  EXPECT_EQ(
      raw_column(file, "SELECT name FROM pragma_table_info('notes') ORDER BY cid DESC LIMIT 1"),
      (std::vector<std::string>{"owner_id"}));
}

TEST(Database, ReopeningRunsNoScript) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  ASSERT_TRUE(db::Database::open(file));
  // The first Database was a temporary and is gone by now, so this opening starts from the file
  // alone. It has to find version 4 recorded and add no row.
  ASSERT_TRUE(db::Database::open(file));
  EXPECT_EQ(raw_column(file, "SELECT COUNT(*) FROM schema_migrations"),
            (std::vector<std::string>{"4"}));
}

TEST(Database, OpeningFailuresCarryTheStepMessage) {
  TempDir dir;
  // A directory under the store's own name: the folder chain is fine, so the failure comes from
  // opening the file and carries a cause beneath the step's message.
  std::filesystem::create_directory(dir.path() / "notes.db");
  auto in_place = db::Database::open(dir.path() / "notes.db");
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error().message(), "Failed to open database connection");
  ASSERT_NE(in_place.error().cause(), nullptr);

  // A file where a directory of the chain should be.
  raw_exec(dir.path() / "blocker", "CREATE TABLE t(x)");
  // raw_exec has made "blocker" a regular file, so "sub" cannot be created below it and the
  // opening stops a step earlier than in the case above.
  auto blocked = db::Database::open(dir.path() / "blocker" / "sub" / "notes.db");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "Failed to create database directory");
}

// Gives the permission bits without the file type: a regular file's 0100600 masked with 07777 is
// 0600. A failed stat is reported but does not stop the test, and the zeroed struct then makes the
// result 0. stat follows links, so a link's path gives the mode of its target.
unsigned mode_of(const std::filesystem::path &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// What a crashed process leaves: the store with its journal files beside it.
void leave_journal_files(const std::filesystem::path &file) {
  // The connection lives in a child process because closing the last connection to a WAL store
  // folds the journal back into it and deletes both journal files. The insert makes sure there is
  // something in the journal.
  const pid_t child = fork();
  if (child == 0) {
    sqlite3 *conn = nullptr;
    sqlite3_open(file.c_str(), &conn);
    sqlite3_exec(conn,
                 "PRAGMA journal_mode = WAL; CREATE TABLE IF NOT EXISTS kept(x);"
                 "INSERT INTO kept VALUES (1)",
                 nullptr, nullptr, nullptr);
    // _exit runs no destructors or exit handlers, so the connection is never closed and the child
    // does not go on as a second copy of the test program.
    _exit(0);
  }
  int status = 0;
  // Waiting for the child's end means its locks on the store are gone before the caller touches
  // the files.
  waitpid(child, &status, 0);
  // These checks also catch a child that failed, as its exit status is not looked at. An ASSERT
  // here leaves this helper alone; the calling test goes on.
  ASSERT_TRUE(std::filesystem::exists(file.string() + "-wal"));
  ASSERT_TRUE(std::filesystem::exists(file.string() + "-shm"));
}

TEST(Database, ANewStoreIsItsOwnersAloneFromTheStart) {
  TempDir dir;
  const auto folder = dir.path() / "a" / "b";
  auto db = db::Database::open(folder / "notes.db");
  ASSERT_TRUE(db) << db.error().describe();
  // The directory in the middle of the chain is checked as well as the last one, since both were
  // made by the opening.
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  // The journal files exist while the store is open.
  for (const char *name : {"notes.db", "notes.db-wal", "notes.db-shm"})
    EXPECT_EQ(mode_of(folder / name), 0600u) << name;
}

TEST(Database, AStoreOpenToOtherUsersIsTightenedOnOpening) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  ASSERT_TRUE(db::Database::open(file));
  // The store was closed again on the line before, which removes its journal files. They have to
  // be made anew for the opening to find some that are too open.
  leave_journal_files(file);
  // Set explicitly and after the files exist, so the starting mode is 0644 whatever the umask of
  // the test run is.
  for (const char *suffix : {"", "-wal", "-shm"})
    ASSERT_EQ(::chmod((file.string() + suffix).c_str(), 0644), 0);
  auto db = db::Database::open(file);
  ASSERT_TRUE(db) << db.error().describe();
  for (const char *suffix : {"", "-wal", "-shm"})
    EXPECT_EQ(mode_of(file.string() + suffix), 0600u) << suffix;
}

// Only a file's owner may change its mode: journal files of another user
// stay as they are, and the store opens all the same.
TEST(Database, AStoreFileThatCannotBeTightenedDoesNotStopTheOpening) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  ASSERT_TRUE(db::Database::open(file));
  leave_journal_files(file);
  for (const char *suffix : {"-wal", "-shm"}) {
    const std::string journal = file.string() + suffix;
    // The new owner is merely someone other than this process. With mode 0666 the journals can
    // still be read and written by anyone, so changing their mode is the one thing that ownership
    // forbids.
    ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(journal.c_str(), 0666), 0);
  }
  // The lambda limits FileModesApply to the opening. It is gone before the assertions and the
  // clean-up run, while the result outlives it.
  util::Result<db::Database> opened = [&] {
    FileModesApply modes;
    return db::Database::open(file);
  }();
  ASSERT_TRUE(opened) << opened.error().describe();
  // Still 0666 rather than 0600 shows that the tightening was given up for this file and did not
  // turn into an error.
  EXPECT_EQ(mode_of(file.string() + "-wal"), 0666u);
}

// The tightening changes the store's own entries alone: not the file that a
// link in the store's place points to, nor another user's file, even where
// this process could (as root).
TEST(Database, TighteningFollowsNoLinkAndLeavesAnotherUsersFileAlone) {
  struct Case {
    const char *name;
    bool needs_root;
    // Makes `file` and returns the path whose mode must stay 0644.
    std::function<std::filesystem::path(const std::filesystem::path &dir,
                                        const std::filesystem::path &file)>
        arrange;
  };
  // In the first case the mode is watched on the link's target, in the second on the store file
  // itself. Both start from a complete store, so the opening has no other reason to fail.
  const Case cases[] = {
      {"the store a link to a store elsewhere", false,
       [](const auto &dir, const auto &file) {
         const auto elsewhere = dir / "elsewhere.db";
         EXPECT_TRUE(db::Database::open(elsewhere));
         std::filesystem::create_symlink(elsewhere, file);
         return elsewhere;
       }},
      {"the store another user's file", true,
       [](const auto &, const auto &file) {
         EXPECT_TRUE(db::Database::open(file));
         EXPECT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         return file;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Skips this row alone. The link case needs no privilege and is checked for an ordinary user
    // too.
    if (c.needs_root && ::geteuid() != 0)
      continue;
    TempDir dir;
    const auto file = dir.path() / "notes.db";
    const auto kept = c.arrange(dir.path(), file);
    // The earlier opening in arrange left the file at 0600. Without this step a file left alone
    // and a file tightened again would look the same.
    ASSERT_EQ(::chmod(kept.c_str(), 0644), 0);
    // FileModesApply is not used here, unlike in the test before: a process running as root keeps
    // the power to change the mode, and must still not use it.
    ASSERT_TRUE(db::Database::open(file));
    EXPECT_EQ(mode_of(kept), 0644u);
  }
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> contents_of(const std::filesystem::path &folder) {
  // Keyed by file name, so comparing two of these maps shows a file added, removed or changed.
  // Times and modes are not part of it.
  std::map<std::string, std::string> out;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    // A file this process may not read goes in as an empty string. For such a file the comparison
    // tells whether it is there, not whether its bytes changed.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out[entry.path().filename().string()] = bytes.str();
  }
  return out;
}

// A store that cannot take changes fails to open with the step that cannot
// be done and SQLite's (or the system's) words beneath it, and the files stay
// as they were: nothing is written, no journal file is made.
TEST(Database, AStoreThatCannotBeWrittenNamesWhatStopsIt) {
  struct Case {
    const char *name;
    std::function<void(const std::filesystem::path &folder, const std::filesystem::path &file)>
        arrange;
    // {folder} and {file} stand for the paths.
    std::vector<std::string> chain;
  };
  // Makes a complete store and closes it again, so its journal files are gone when a case takes
  // permissions away.
  const auto migrated = [](const std::filesystem::path &, const std::filesystem::path &file) {
    ASSERT_TRUE(db::Database::open(file));
  };
  const Case cases[] = {
      {"a read-only folder",
       [&](const auto &folder, const auto &file) {
         // The store itself stays writable here. What the folder's mode prevents is making the
         // journal files beside it, and the first line of the chain therefore names the folder.
         migrated(folder, file);
         ::chmod(folder.c_str(), 0555);
       },
       {"Failed to create the database journal files in \"{folder}\"",
        "attempt to write a readonly database"}},
      {"a new store in a read-only folder",
       [](const auto &folder, const auto &) { ::chmod(folder.c_str(), 0555); },
       {"Failed to open database connection", "cannot create the database file",
        "\"{file}\": Permission denied"}},
      {"an unreadable store",
       [&](const auto &folder, const auto &file) {
         // Mode 0 refuses even reading, so this fails when the file is opened; the 0400 of the
         // next case gets further and fails at writing.
         migrated(folder, file);
         ::chmod(file.c_str(), 0);
       },
       {"Failed to open database connection", "unable to open database file",
        "\"{file}\": Permission denied"}},
      {"a read-only store",
       [&](const auto &folder, const auto &file) {
         migrated(folder, file);
         ::chmod(file.c_str(), 0400);
       },
       {"Failed to open \"{file}\" for writing", "attempt to write a readonly database"}},
      {"read-only journal files left by a crash",
       [&](const auto &folder, const auto &file) {
         // The store file keeps its write permission and the journals alone lose theirs. The
         // message names the store all the same, as it does for a read-only store.
         migrated(folder, file);
         leave_journal_files(file);
         ::chmod((file.string() + "-wal").c_str(), 0400);
         ::chmod((file.string() + "-shm").c_str(), 0400);
       },
       {"Failed to open \"{file}\" for writing", "attempt to write a readonly database"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A folder of its own lets a case remove the write permission there and leave the temporary
    // directory around it as it was. The permission is given back at the end so that the entries
    // can be deleted.
    const auto folder = dir.path() / "store";
    std::filesystem::create_directory(folder);
    const auto file = folder / "notes.db";
    c.arrange(folder, file);
    // Taken after arrange, so what the case itself did to the folder does not count as a change.
    const auto before = contents_of(folder);
    util::Result<db::Database> opened = [&] {
      FileModesApply modes;
      return db::Database::open(file);
    }();
    ASSERT_FALSE(opened);
    std::vector<std::string> expected;
    // The line is copied because the cases are const. One occurrence of each mark is replaced:
    // "Failed to open "{file}" for writing" comes out with the full path of notes.db between the
    // quotes.
    for (std::string line : c.chain) {
      for (auto [mark, value] : {std::pair{std::string("{folder}"), folder.string()},
                                 std::pair{std::string("{file}"), file.string()}})
        if (auto at = line.find(mark); at != std::string::npos)
          line.replace(at, mark.size(), value);
      expected.push_back(line);
    }
    // The chain runs from the failed step down to the deepest cause. It is compared whole, so a
    // cause added or lost on the way fails the test.
    EXPECT_EQ(opened.error().chain(), expected);
    EXPECT_EQ(contents_of(folder), before);
    ::chmod(folder.c_str(), 0700);
  }
}

TEST(Database, UnreadableVersionRerunsMigrationOneAndFailsToRecordIt) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  ASSERT_TRUE(db::Database::open(file));
  // A version beyond 32 bits cannot be read back.
  raw_exec(file, "INSERT INTO schema_migrations (version) VALUES (3000000000)");
  // The message says "record", not "apply": migration 1's statements pass over the finished schema
  // without an error, and the failure comes when version 1, already in the table, is to be written
  // again.
  auto reopened = db::Database::open(file);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message(), "Failed to record migration 1");
}

// The schema of a store made from scratch, to compare mended ones with.
std::vector<std::string> fresh_schema() {
  // The store lives in a directory of its own that goes away on return, so the schema has to be
  // read before that and handed back by value.
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  EXPECT_TRUE(db::Database::open(file));
  return schema_of(file);
}

// still_to_run is not simply six less statements_applied. After two statements four are left, but
// the second is run again, which makes five; after three it is not repeated and three are left.
// After all six none is left and just the recording is missing.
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
  // The array counts from zero, so index 2 is migration 3. Its first statements are run without
  // the version being recorded, which is the state a stop leaves.
  run_first_statements(file, db::migrations::MIGRATIONS[2], c.statements_applied);

  // The log goes to standard output. The capture surrounds the opening alone and ends before the
  // first assertion, so that a failure message is not swallowed.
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
            (std::vector<std::string>{"1", "2", "3", "4"}));
  // A mended store must not differ from one made in a single run, whichever statement it was
  // stopped after.
  EXPECT_EQ(schema_of(file), fresh_schema());
  // The count and the identity flag have to be those given to make_version_2_store above, since
  // the expected owners follow from them.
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
      // Test names must be unique and free of spaces and punctuation, hence the joined form, such
      // as After2StatementsWithIdentity.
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
  // The first script gives the queue an owner column while notes has none. The second has both
  // columns but lacks the step between them. Neither is a state that running the statements in
  // order can reach.
  for (const char *sql : broken) {
    TempDir dir;
    const auto file = dir.path() / "notes.db";
    make_database_at(file, 2);
    raw_exec(file, sql);
    auto opened = db::Database::open(file);
    ASSERT_FALSE(opened) << sql;
    EXPECT_EQ(opened.error().message(), "Failed to apply migration 3");
    // Version 3 must not be recorded after the failure, or the next start would take the
    // unfinished schema for a complete one.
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
  // Version 0 stands for no file at all: the opening creates the store, there are no old rows, and
  // the test ends after the version check.
  if (c.from_version > 0) {
    make_database_at(file, c.from_version);
    // One note of either sync state, a mutation whose note exists and one whose note does not.
    // These are the four rows whose owners the cases list.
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
            (std::vector<std::string>{"1", "2", "3", "4"}));
  if (c.from_version == 0)
    return;
  // Descending order puts "s" before "p", and the mutations follow as m1, m2, which is the order
  // of LegacyCase::owners.
  auto owners = raw_column(file, "SELECT owner_id FROM notes ORDER BY id DESC");
  auto mutation_owners = raw_column(file, "SELECT owner_id FROM pending_mutations ORDER BY id");
  owners.insert(owners.end(), mutation_owners.begin(), mutation_owners.end());
  EXPECT_EQ(owners, c.owners);
}

// With an identity stored, all four rows go to it. Without one, the synced note and its mutation
// go to "legacy-cloud", while the pending note and the mutation without a note become "local".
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
  // A hidden note is reported as not found: the call succeeds and the optional inside it is empty.
  EXPECT_FALSE(notes.get_by_id("old")->has_value());
}

TEST(Database, AStoreWithManyQueuedUpdatesOfOneNoteIsFoldedAndGoesOnWorking) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  // Starting at version 3 leaves migration 4 to run at the opening, with the long queue already in
  // place.
  make_database_at(file, 3);
  // As earlier builds queued them: a create, forty saves, a delete, the note
  // made again and two saves; another local note; an account's two saves.
  std::string rows = "('c', 'n', 'create', '{}', 1, 0, 'local'), ";
  // Save number i has version i and is created i seconds after the create, so u1 is the oldest
  // update and u40 holds the last title.
  for (int i = 1; i <= 40; ++i)
    rows += "('u" + std::to_string(i) + "', 'n', 'update', '{\"title\":\"t" + std::to_string(i) +
            "\",\"version\":" + std::to_string(i) + "}', " + std::to_string(i) + ", " +
            std::to_string(i) + ", 'local'), ";
  rows += "('d', 'n', 'delete', '{}', 41, 41, 'local'), ('c2', 'n', 'create', '{}', 1, 42, "
          "'local'), ('v1', 'n', 'update', '{\"pinned\":true,\"version\":1}', 1, 43, 'local'), "
          "('v2', 'n', 'update', '{\"title\":\"again\",\"version\":2}', 2, 44, 'local'), "
          "('o1', 'other', 'update', '{\"version\":5}', 5, 45, 'local'), "
          "('a1', 'n', 'update', '{\"title\":\"a\",\"version\":1}', 1, 46, 'tid:oid'), "
          "('a2', 'n', 'update', '{\"title\":\"b\",\"version\":2}', 2, 47, 'tid:oid')";
  // SQLite names the columns of a VALUES list column1, column2 and so on. The sixth is a count of
  // seconds turned into a time, so 47 gives 00:00:47. The next attempt lies in the past for all
  // rows, which makes them due.
  raw_exec(file, "INSERT INTO pending_mutations (id, note_id, operation, payload, version, "
                 "created_at, next_attempt_at, owner_id) SELECT column1, column2, column3, "
                 "column4, column5, printf('2020-01-01T00:%02d:%02d+00:00', column6 / 60, "
                 "column6 % 60), '2020-01-01T00:00:00+00:00', column7 FROM (VALUES " +
                     rows + ")");
  // Gives the oldest save a history of failures, to show that the row the others fold into keeps
  // its own retry count.
  raw_exec(file, "UPDATE pending_mutations SET retry_count = 3, last_error = 'HTTP 503' WHERE id "
                 "= 'u1'");

  auto db = db::Database::open(file);
  ASSERT_TRUE(db) << db.error().describe();
  EXPECT_EQ(raw_column(file, "SELECT version FROM schema_migrations ORDER BY version"),
            (std::vector<std::string>{"1", "2", "3", "4"}));
  // Reads the rows of all owners afresh at each call, with rowid deciding between equal times.
  const auto queue = [&] {
    return raw_column(file, "SELECT id || ' ' || payload || ' ' || version || ' ' || retry_count "
                            "|| ' ' || created_at FROM pending_mutations ORDER BY created_at, "
                            "rowid");
  };
  // 48 rows become 8. u1 keeps its id, version, time and three retries and takes the title "t40".
  // The delete separates it from v1, which takes the title of v2 and keeps "pinned". The account's
  // two saves stay apart.
  EXPECT_EQ(queue(),
            (std::vector<std::string>{
                "c {} 1 0 2020-01-01T00:00:00+00:00",
                R"(u1 {"title":"t40","version":1} 1 3 2020-01-01T00:00:01+00:00)",
                "d {} 41 0 2020-01-01T00:00:41+00:00", "c2 {} 1 0 2020-01-01T00:00:42+00:00",
                R"(v1 {"pinned":true,"version":1,"title":"again"} 1 0 2020-01-01T00:00:43+00:00)",
                R"(o1 {"version":5} 5 0 2020-01-01T00:00:45+00:00)",
                R"(a1 {"title":"a","version":1} 1 0 2020-01-01T00:00:46+00:00)",
                R"(a2 {"title":"b","version":2} 2 0 2020-01-01T00:00:47+00:00)"}));

  // The folded queue takes new saves and hands its changes out in order.
  db::repository::MutationsRepository mutations(*db);
  // This save goes into v1, the last waiting update of the note, and not into u1 ahead of the
  // delete. Its title replaces "again", while v1 keeps version 1.
  auto save = make_mutation("new", "n", "2020-01-02T00:00:00+00:00");
  save.payload = R"({"title":"latest","version":3})";
  ASSERT_TRUE(mutations.enqueue(save));
  // The six local rows; the account's a1 and a2 are not counted, and the new save has added no
  // row.
  EXPECT_EQ(*mutations.count_pending(), 6);
  const auto due = mutations.get_ready();
  ASSERT_TRUE(due) << due.error().describe();
  std::vector<std::string> ready;
  for (const auto &m : *due)
    ready.push_back(m.id + " " + m.payload);
  EXPECT_EQ(ready,
            (std::vector<std::string>{"c {}", R"(u1 {"title":"t40","version":1})", "d {}", "c2 {}",
                                      R"(v1 {"pinned":true,"version":1,"title":"latest"})",
                                      R"(o1 {"version":5})"}));
  // Opened again, nothing is left to fold.
  ASSERT_TRUE(db::Database::open(file));
  // Six local rows and the account's two, as the query looks at all owners.
  EXPECT_EQ(queue().size(), 8u);
}

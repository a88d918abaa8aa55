/*
 * Gives the database tests a store of their own and the helpers to fill or inspect it. The fixture
 * opens a database in a temporary folder before each test and removes both afterwards, and signing
 * in or out only changes one metadata entry. The free functions starting with raw_ and those built
 * on them open their own SQLite connection by path, so they can prepare a file before the store
 * opens it or look at it after it is closed.
 */
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/migrations.h"
#include "db/models.h"
#include "db/repository/metadata_repository.h"

// A real database file in a fresh temporary folder.
class TempDir {
public:
  TempDir() {
    // mkdtemp replaces the six X characters in place and creates the folder, so it needs a
    // writable string and not a literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  [[nodiscard]] const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto opened = db::Database::open(file());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reaches
    // `database()` while `db_` is empty.
    ASSERT_TRUE(opened) << opened.error().describe();
    db_.emplace(std::move(*opened));
  }
  [[nodiscard]] std::filesystem::path file() const { return dir_.path() / "notes.db"; }
  [[nodiscard]] const db::Database &database() const { return *db_; }

  // The owner is only a metadata entry, with no account behind it. A fatal assertion in here
  // leaves this helper but not the calling test, as with every helper that uses ASSERT.
  void sign_in(const std::string &owner) const {
    ASSERT_TRUE(db::repository::MetadataRepository(*db_).set("active_owner_id", owner));
  }
  // Being signed out means that the entry is absent, so it is removed and not set to an empty
  // value.
  void sign_out() const {
    ASSERT_TRUE(db::repository::MetadataRepository(*db_).remove("active_owner_id"));
  }

  // Raw access for arranging rows the repositories would refuse to write.
  void exec(const std::string &sql) const {
    auto guard = db_->conn()->lock();
    char *err = nullptr;
    // The text may hold several statements separated by semicolons. They run in turn and stop at
    // the first that fails.
    ASSERT_EQ(sqlite3_exec(db_->conn()->handle(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
  }

  // Must stay declared before `db_`: members are destroyed in reverse order, so the database is
  // closed before its folder is deleted.
  TempDir dir_;
  std::optional<db::Database> db_;
};

inline db::models::Note make_note(std::string id,
                                  std::string updated_at = "2026-01-01T00:00:00+00:00") {
  db::models::Note n;
  n.id = std::move(id);
  n.note_type = "text";
  // Reads `n.id`, because the parameter has been moved from by now.
  n.title = "Title " + n.id;
  n.content = "Body";
  n.color = "yellow";
  n.version = 1;
  n.sync_state = "pending";
  n.created_at = "2026-01-01T00:00:00+00:00";
  n.updated_at = std::move(updated_at);
  return n;
}

inline db::models::ChecklistItem make_item(std::string id, std::string note_id, int position,
                                           std::string text = "item") {
  return db::models::ChecklistItem{std::move(id), std::move(note_id), std::move(text), false,
                                   position};
}

// Makes a mutation whose next attempt is at its creation time, so one argument sets both.
inline db::models::PendingMutation
make_mutation(std::string id, std::string note_id,
              std::string created_at = "2020-01-01T00:00:00+00:00",
              std::string operation = "update") {
  db::models::PendingMutation m;
  m.id = std::move(id);
  m.note_id = std::move(note_id);
  m.operation = std::move(operation);
  m.payload = R"({"version":1})";
  m.version = 1;
  // Copied here and moved on the next line; the other way round, this field would get a moved-from
  // string.
  m.created_at = created_at;
  m.next_attempt_at = std::move(created_at);
  return m;
}

// Runs raw SQL against a closed database file.
inline void raw_exec(const std::filesystem::path &file, const std::string &sql) {
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
  char *err = nullptr;
  // Does not end the function on failure, so the message is still freed and the connection closed.
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

// Returns the first column of each row as text, with a null value given as "NULL". Further columns
// are ignored.
inline std::vector<std::string> raw_column(const std::filesystem::path &file,
                                           const std::string &sql) {
  sqlite3 *h = nullptr;
  // The fatal ASSERT macros need a function that returns void, so this one can only use EXPECT.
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
inline void make_database_at(const std::filesystem::path &file, int version) {
  // Versions count from 1 and the array from 0: version 2 runs entries 0 and 1. Each is recorded
  // after it has run, so the first migration has to create schema_migrations itself. Version 0
  // runs nothing.
  for (int v = 1; v <= version; ++v) {
    raw_exec(file, db::migrations::MIGRATIONS[static_cast<std::size_t>(v - 1)]);
    raw_exec(file, "INSERT INTO schema_migrations (version) VALUES (" + std::to_string(v) + ")");
  }
}

// Runs the first `count` statements of `script` against a closed database
// file, as a process stopped after them would have.
inline void run_first_statements(const std::filesystem::path &file, const char *script, int count) {
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
  const char *sql = script;
  for (int i = 0; i < count; ++i) {
    sqlite3_stmt *stmt = nullptr;
    // Compiles one statement and moves `sql` to the text after it, which is where the next round
    // goes on.
    ASSERT_EQ(sqlite3_prepare_v2(h, sql, -1, &stmt, &sql), SQLITE_OK) << sqlite3_errmsg(h);
    // SQLite succeeds without giving a statement when only blanks or comments are left, so this is
    // where a script that is too short is noticed.
    ASSERT_NE(stmt, nullptr) << "the script has fewer than " << count << " statements";
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(h);
    sqlite3_finalize(stmt);
  }
  // If the statements run so far have opened a transaction without ending it, closing the
  // connection rolls it back, as after a stopped process.
  sqlite3_close(h);
}

// Every table and index with its definition.
inline std::vector<std::string> schema_of(const std::filesystem::path &file) {
  // SQLite stores no SQL for the indexes it makes itself, and joining text with NULL gives NULL,
  // so COALESCE keeps their type and name. Sorting by name lets schemas compare equal whatever the
  // order of creation.
  return raw_column(file, "SELECT type || ' ' || name || ': ' || COALESCE(sql, '') FROM "
                          "sqlite_master ORDER BY name");
}

// A store at version 2 with `count` notes, one queued mutation each and one
// whose note is gone; every third note is synced.
inline void make_version_2_store(const std::filesystem::path &file, int count,
                                 bool with_identity = false) {
  make_database_at(file, 2);
  // The recursion yields 0 to count - 1, so a count of 4 gives note-0000 to note-0003, with the
  // first and last synced. The count must be at least 1, because row 0 is produced before the
  // limit is tested.
  raw_exec(file, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(count - 1) + R"sql()
    INSERT INTO notes (id, type, title, content, color, version, sync_state, created_at, updated_at)
      SELECT printf('note-%04d', i), 'text', 'Title', 'Body', 'yellow', 1,
             CASE WHEN i % 3 = 0 THEN 'synced' ELSE 'pending' END, 't', 't' FROM n;
    INSERT INTO pending_mutations (id, note_id, operation, payload, version, created_at, next_attempt_at)
      SELECT 'm-' || id, id, 'update', '{}', 1, 't', 't' FROM notes;
    INSERT INTO pending_mutations (id, note_id, operation, payload, version, created_at, next_attempt_at)
      VALUES ('m-orphan', 'gone', 'delete', '{}', 1, 't', 't');
  )sql");
  if (with_identity)
    raw_exec(file,
             "INSERT INTO sync_metadata (key, value) VALUES ('auth_identity_key', 'tid:oid')");
}

// Checks that every row of make_version_2_store is there with the owner that
// migration 3 gives it.
inline void expect_owners_of_version_2_store(const std::filesystem::path &file, int count,
                                             bool with_identity = false) {
  // With an identity every row goes to it. Without one, synced notes go to "legacy-cloud" and the
  // rest to "local": a count of 4 expects legacy-cloud, local, local, legacy-cloud, and one more
  // local for the orphaned mutation.
  const std::string synced = with_identity ? "tid:oid" : "legacy-cloud";
  const std::string other = with_identity ? "tid:oid" : "local";
  std::vector<std::string> notes, mutations;
  for (int i = 0; i < count; ++i)
    notes.push_back(i % 3 == 0 ? synced : other);
  // Each mutation id is its note's id with a prefix, so both tables sort alike and share the
  // expected list. The four-digit padding makes text order equal number order below 10000.
  mutations = notes;
  mutations.push_back(with_identity ? "tid:oid" : "local"); // "m-orphan" sorts last
  EXPECT_EQ(raw_column(file, "SELECT owner_id FROM notes ORDER BY id"), notes);
  EXPECT_EQ(raw_column(file, "SELECT owner_id FROM pending_mutations ORDER BY id"), mutations);
}

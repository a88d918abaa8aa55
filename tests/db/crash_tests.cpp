#include "test_store.h"

#include <csignal>
#include <poll.h>
#include <random>
#include <set>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"

namespace {

// The child writes note i, queues its mutation, and only then reports i as
// acknowledged; it runs until killed.
[[noreturn]] void write_until_killed(const std::filesystem::path &file, int ack_fd, int start) {
  auto db = db::Database::open(file);
  if (!db)
    _exit(2);
  db::repository::NotesRepository notes(*db);
  db::repository::MutationsRepository queue(*db);
  for (int i = start;; ++i) {
    const auto id = "note-" + std::to_string(i);
    if (!notes.upsert(make_note(id)))
      _exit(3);
    if (!notes.upsert_checklist_items(id, {make_item("item-" + std::to_string(i), id, 0)}))
      _exit(4);
    if (!queue.enqueue(make_mutation("mutation-" + std::to_string(i), id)))
      _exit(5);
    if (write(ack_fd, &i, sizeof i) != sizeof i)
      _exit(6);
  }
}

// Where a child kills itself inside migration 3: as statement `statement` of
// the script starts (6: the recording of its version), or after `steps` steps
// of SQLite's virtual machine inside it.
struct StopPoint {
  int statement;
  int steps;
};

StopPoint stop_point{};
bool stop_armed = false;
int steps_left = 0;
bool in_migration_3 = false;

int statement_of_migration_3(std::string_view sql) {
  constexpr std::string_view starts[] = {
      "ALTER TABLE notes ADD COLUMN owner_id", "UPDATE notes SET owner_id",
      "CREATE INDEX idx_notes_owner_updated",  "ALTER TABLE pending_mutations ADD COLUMN owner_id",
      "UPDATE pending_mutations SET owner_id", "CREATE INDEX idx_pending_mutations_owner_attempt",
  };
  while (!sql.empty() && (sql.front() == '\n' || sql.front() == ' '))
    sql.remove_prefix(1);
  for (int i = 0; i < 6; ++i) {
    if (sql.starts_with(starts[i])) {
      in_migration_3 = true;
      return i;
    }
  }
  return in_migration_3 && sql.starts_with("INSERT INTO schema_migrations") ? 6 : -1;
}

int on_statement(unsigned, void *, void *stmt, void *) {
  // The chosen statement ended before its steps ran out: stop before the next.
  if (stop_armed)
    raise(SIGKILL);
  const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(stmt));
  if (sql != nullptr && statement_of_migration_3(sql) == stop_point.statement) {
    if (stop_point.steps == 0)
      raise(SIGKILL);
    stop_armed = true;
    steps_left = stop_point.steps;
  }
  return 0;
}

int on_progress(void *) {
  if (stop_armed && --steps_left <= 0)
    raise(SIGKILL);
  return 0;
}

int watch_connection(sqlite3 *handle, char **, const sqlite3_api_routines *) {
  sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, on_statement, nullptr);
  sqlite3_progress_handler(handle, 1, on_progress, nullptr);
  return SQLITE_OK;
}

// Opens the store in a child that kills itself at `stop`; true when it was
// killed, false when it got through the opening first.
bool open_and_kill_at(const std::filesystem::path &file, StopPoint stop) {
  const pid_t child = fork();
  if (child == 0) {
    stop_point = stop;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch_connection));
    _exit(db::Database::open(file) ? 0 : 2);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
    return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the opening failed in the child";
  return false;
}

void expect_sound(const db::Database &db) {
  auto guard = db.conn()->lock();
  sqlite3_stmt *s = nullptr;
  sqlite3_prepare_v2(db.conn()->handle(), "PRAGMA integrity_check", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);
}

} // namespace

// A first start killed inside migration 3, of a new file and of a file an
// older build left at version 2 with notes, and killed again while the next
// start finishes it: the start after opens the store with every note.
TEST(CrashSafety, AKillDuringMigrationThreeLeavesAStoreThatOpens) {
  constexpr int kNotes = 300;
  TempDir dir;
  const auto with_notes = dir.path() / "version-2.db";
  make_version_2_store(with_notes, kNotes);
  const auto fresh = dir.path() / "fresh.db";
  ASSERT_TRUE(db::Database::open(fresh));
  const std::vector<std::string> schema = schema_of(fresh);

  std::vector<StopPoint> points;
  for (int statement = 0; statement <= 6; ++statement)
    for (int steps : {0, 5, 400})
      points.push_back({statement, steps});
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<std::size_t> any_point(0, points.size() - 1);

  int case_number = 0;
  for (const bool upgrade : {false, true}) {
    for (const StopPoint stop : points) {
      const auto file = dir.path() / ("case-" + std::to_string(case_number++) + ".db");
      if (upgrade)
        std::filesystem::copy_file(with_notes, file);
      const std::string where = (upgrade ? "upgrade" : "new file") + std::string(", statement ") +
                                std::to_string(stop.statement) + " after " +
                                std::to_string(stop.steps) + " steps";
      const bool killed = open_and_kill_at(file, stop);
      if (stop.steps == 0) {
        EXPECT_TRUE(killed) << where;
      }
      (void)open_and_kill_at(file, points[any_point(rng)]);

      auto db = db::Database::open(file);
      ASSERT_TRUE(db) << where << ": " << db.error().describe();
      expect_sound(*db);
      EXPECT_EQ(raw_column(file, "SELECT version FROM schema_migrations ORDER BY version"),
                (std::vector<std::string>{"1", "2", "3", "4"}))
          << where;
      EXPECT_EQ(schema_of(file), schema) << where;
      db::repository::NotesRepository notes(*db);
      if (upgrade) {
        expect_owners_of_version_2_store(file, kNotes);
        EXPECT_EQ(notes.get_all()->size(), static_cast<std::size_t>(kNotes - kNotes / 3)) << where;
      } else {
        ASSERT_TRUE(notes.upsert(make_note("after")));
        EXPECT_EQ(notes.get_all()->size(), 1u) << where;
      }
    }
  }
}

TEST(CrashSafety, EveryAcknowledgedWriteSurvivesSigkill) {
  TempDir dir;
  const auto file = dir.path() / "notes.db";
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(5, 60);
  std::set<int> acknowledged;
  int next = 0;
  // Migrate first: the kills are aimed at note writes, not at the schema upgrade.
  ASSERT_TRUE(db::Database::open(file));

  for (int round = 0; round < 30; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      write_until_killed(file, fds[1], next);
    }
    close(fds[1]);
    // The kill is timed from the child's first acknowledged write, not from
    // the fork: on a busy machine opening the store alone can outlast the delay.
    pollfd first{fds[0], POLLIN, 0};
    if (poll(&first, 1, 20000) == 1 && (first.revents & POLLIN) != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "child ended on its own with status " << WEXITSTATUS(status);
    int i = 0;
    while (read(fds[0], &i, sizeof i) == sizeof i) {
      acknowledged.insert(i);
      next = std::max(next, i + 1);
    }
    close(fds[0]);
    next += 1000; // the unacknowledged tail may or may not be stored: never reuse its ids

    auto db = db::Database::open(file);
    ASSERT_TRUE(db) << db.error().describe();
    {
      auto guard = db->conn()->lock();
      sqlite3_stmt *s = nullptr;
      sqlite3_prepare_v2(db->conn()->handle(), "PRAGMA integrity_check", -1, &s, nullptr);
      ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "ok");
      sqlite3_finalize(s);
    }
    db::repository::NotesRepository notes(*db);
    auto all = notes.get_all();
    ASSERT_TRUE(all);
    std::set<std::string> stored;
    for (const auto &n : *all)
      stored.insert(n.note.id);
    int stored_mutations = 0;
    {
      auto guard = db->conn()->lock();
      sqlite3_stmt *s = nullptr;
      sqlite3_prepare_v2(db->conn()->handle(), "SELECT COUNT(*) FROM pending_mutations", -1, &s,
                         nullptr);
      sqlite3_step(s);
      stored_mutations = sqlite3_column_int(s, 0);
      sqlite3_finalize(s);
    }
    db::repository::MutationsRepository queue(*db);
    for (int acked : acknowledged) {
      const auto id = "note-" + std::to_string(acked);
      ASSERT_TRUE(stored.contains(id)) << id << " was acknowledged but is gone";
      ASSERT_TRUE(*queue.has_pending_for_note(id)) << id;
    }
    EXPECT_GE(stored_mutations, static_cast<int>(acknowledged.size()));
  }
  EXPECT_GT(acknowledged.size(), 0u);
}

#include "test_store.h"

#include <csignal>
#include <random>
#include <set>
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

} // namespace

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
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with status " << WEXITSTATUS(status);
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

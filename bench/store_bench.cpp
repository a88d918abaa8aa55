// Store benchmark: each repository operation beside the same rows read or
// written with bare sqlite3 calls, measured in the same run. Prints the median
// time of each and the ratio repository / bare.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"
#include "store_seed.h"
#include "timing.h"

namespace {

// The shared seeding and timing helpers.
using namespace bench;

// Runs the two sides alternately so that a change in machine load affects both.
std::pair<double, double> compare(int runs, const std::function<void()> &repo,
                                  const std::function<void()> &bare) {
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    // The repository side goes first in every round, so whatever it leaves in the page cache or
    // the tables is there when the bare side runs.
    a.push_back(elapsed_ms(repo));
    b.push_back(elapsed_ms(bare));
  }
  return {median(a), median(b)};
}

// The tightest read of the same rows: every column touched, nothing kept.
std::size_t bare_get_all(sqlite3 *h) {
  // The byte total gives the loops a result that the caller uses, so the reads cannot be dropped
  // as dead code.
  std::size_t bytes = 0;
  sqlite3_stmt *s = nullptr;
  sqlite3_prepare_v2(h,
                     "SELECT id, type, title, content, color, pinned, archived, deleted_at, version, "
                     "sync_state, created_at, updated_at FROM notes WHERE owner_id = 'local' "
                     "ORDER BY updated_at DESC",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW)
    for (int c = 0; c < 12; ++c) {
      // Asking for text first makes SQLite convert the integer columns too, so the length on the
      // next line is that of the text form. A NULL column adds 0.
      sqlite3_column_text(s, c);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
    }
  sqlite3_finalize(s);
  // The items come in one sorted pass over the whole table rather than in a query per note. The
  // statement variable is free for reuse because the first one was finalized above.
  sqlite3_prepare_v2(h,
                     "SELECT note_id, id, text, completed, position FROM checklist_items "
                     "ORDER BY note_id, position",
                     -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW)
    for (int c = 0; c < 5; ++c) {
      sqlite3_column_text(s, c);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
    }
  sqlite3_finalize(s);
  return bytes;
}

// The caller prepares and finalizes both statements; this function binds, steps and resets them,
// so one pair serves thousands of lookups without compiling the SQL again.
std::size_t bare_get_by_id(sqlite3 *h, sqlite3_stmt *note_stmt, sqlite3_stmt *item_stmt,
                           const std::string &id) {
  std::size_t bytes = 0;
  // SQLITE_STATIC lends SQLite the bytes of id without a copy. That holds because id outlives the
  // stepping below, and the next call binds its own id before it steps.
  sqlite3_bind_text(note_stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  while (sqlite3_step(note_stmt) == SQLITE_ROW)
    for (int c = 0; c < 12; ++c)
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(note_stmt, c));
  // A statement that has been stepped refuses new bindings until it is reset, so without this the
  // next lookup could not bind its id.
  sqlite3_reset(note_stmt);
  sqlite3_bind_text(item_stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  while (sqlite3_step(item_stmt) == SQLITE_ROW)
    for (int c = 0; c < 5; ++c)
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(item_stmt, c));
  sqlite3_reset(item_stmt);
  (void)h;
  return bytes;
}

void report(const char *name, double repo_ms, double bare_ms) {
  // A ratio above 1 means the repository is slower: 15 ms against 10 ms prints 1.50x.
  std::printf("%-40s %10.3f ms %10.3f ms %8.2fx\n", name, repo_ms, bare_ms, repo_ms / bare_ms);
}

} // namespace

int main() {
  // The process id in the name keeps two runs at the same time out of each other's store; the
  // removal below clears what an earlier process with the same id may have left.
  const auto dir = std::filesystem::temp_directory_path() / ("norvane-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto opened = db::Database::open(dir / "notes.db");
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().describe().c_str());
    return 1;
  }
  auto db = std::move(*opened);
  db::repository::NotesRepository notes(db);
  db::repository::MutationsRepository queue(db);
  // The bare side borrows the connection that db owns, so both sides work on one open store. The
  // handle must not be closed here or used after db is gone.
  sqlite3 *h = db.conn()->handle();

  bench::seed_store(notes, h);

  std::printf("store of %d notes with %d checklist items each\n", kNotes, kItemsPerNote);
  std::printf("%-40s %13s %13s %9s\n", "operation", "repository", "bare sqlite3", "ratio");

  // Both sides add to this sum, but in different units: get_all adds its number of notes, the bare
  // read its bytes. It keeps the work alive and does not check that the sides agree.
  std::size_t sink = 0;
  {
    auto [repo, bare] = compare(15, [&] { sink += notes.get_all()->size(); },
                                [&] { sink += bare_get_all(h); });
    report("get_all", repo, bare);
  }

  constexpr int kLookups = 2000;
  // Prepared outside the timed lambdas, so the bare lookup times hold no SQL compilation.
  sqlite3_stmt *ns = nullptr, *is = nullptr;
  sqlite3_prepare_v2(h,
                     "SELECT id, type, title, content, color, pinned, archived, deleted_at, version, "
                     "sync_state, created_at, updated_at FROM notes WHERE id = ?1 AND owner_id = 'local'",
                     -1, &ns, nullptr);
  sqlite3_prepare_v2(h, "SELECT id, note_id, text, completed, position FROM checklist_items WHERE note_id = ?1 ORDER BY position",
                     -1, &is, nullptr);
  auto [id_repo, id_bare] = compare(7, [&] {
    // Steps of 5 spread the lookups over the whole store: the last is 1999 * 5 = 9995, still below
    // the 10,000 seeded notes, so the ids all exist.
    for (int i = 0; i < kLookups; ++i)
      sink += notes.get_by_id("note-" + std::to_string(i * 5))->has_value();
  }, [&] {
    for (int i = 0; i < kLookups; ++i)
      sink += bare_get_by_id(h, ns, is, "note-" + std::to_string(i * 5));
  });
  sqlite3_finalize(ns);
  sqlite3_finalize(is);
  report("get_by_id (x2000)", id_repo, id_bare);

  // Writes: each note write with its items and its queued mutation, in
  // autocommit mode as the commands do it.
  constexpr int kWrites = 200;
  // Both lambdas share and advance this counter, so with 5 runs the repository side gets rounds 0,
  // 2, 4, 6, 8 and the bare side 1, 3, 5, 7, 9.
  int round = 0;
  auto [write_repo, write_bare] = compare(5, [&] {
    for (int i = 0; i < kWrites; ++i) {
      // Notes 0 to 199 are already seeded, so these writes update existing rows and the notes
      // table does not grow between rounds.
      auto n = note(i);
      (void)notes.upsert(n);
      (void)notes.upsert_checklist_items(n.id, items(i));
      auto m = mutation(i);
      m.id += "-r" + std::to_string(round);
      (void)queue.enqueue(m);
    }
    ++round;
  }, [&] {
    // Unlike the lookups, these four statements are prepared and finalized inside the timed part,
    // a cost spread over the 200 writes of a round.
    sqlite3_stmt *up = nullptr, *del = nullptr, *ins = nullptr, *enq = nullptr;
    // On conflict created_at is left out of the update, so an existing note keeps its first
    // creation time.
    sqlite3_prepare_v2(h, "INSERT INTO notes (id, type, title, content, color, pinned, archived, deleted_at, version, sync_state, created_at, updated_at, owner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'local') ON CONFLICT(id) DO UPDATE SET type = excluded.type, title = excluded.title, content = excluded.content, color = excluded.color, pinned = excluded.pinned, archived = excluded.archived, deleted_at = excluded.deleted_at, version = excluded.version, sync_state = excluded.sync_state, owner_id = excluded.owner_id, updated_at = excluded.updated_at", -1, &up, nullptr);
    sqlite3_prepare_v2(h, "DELETE FROM checklist_items WHERE note_id = ?1", -1, &del, nullptr);
    sqlite3_prepare_v2(h, "INSERT INTO checklist_items (id, note_id, text, completed, position) VALUES (?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr);
    sqlite3_prepare_v2(h, "INSERT INTO pending_mutations (id, note_id, operation, payload, version, retry_count, last_error, created_at, next_attempt_at, owner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'local')", -1, &enq, nullptr);
    for (int i = 0; i < kWrites; ++i) {
      auto n = note(i);
      // The strings are lent, not copied: n lives to the end of the iteration, past the step that
      // reads them.
      sqlite3_bind_text(up, 1, n.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(up, 2, n.note_type.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(up, 3, n.title.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(up, 4, n.content.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(up, 5, n.color.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(up, 6, 0);
      sqlite3_bind_int(up, 7, 0);
      sqlite3_bind_null(up, 8);
      sqlite3_bind_int(up, 9, n.version);
      sqlite3_bind_text(up, 10, n.sync_state.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(up, 11, n.created_at.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(up, 12, n.updated_at.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(up);
      sqlite3_reset(up);
      // One transaction around the delete and the inserts makes them a single commit. The note
      // before it and the mutation after it commit on their own, so a write costs three commits.
      sqlite3_exec(h, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
      sqlite3_bind_text(del, 1, n.id.c_str(), -1, SQLITE_STATIC);
      // Old items go first because items(i) gives the same ids every round, and the inserts below
      // have no conflict clause.
      sqlite3_step(del);
      sqlite3_reset(del);
      for (const auto &it : items(i)) {
        sqlite3_bind_text(ins, 1, it.id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 2, n.id.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(ins, 3, it.text.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 4, it.completed);
        sqlite3_bind_int(ins, 5, it.position);
        sqlite3_step(ins);
        sqlite3_reset(ins);
      }
      sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
      auto m = mutation(i);
      // The suffix keeps queued ids distinct across rounds and sides: note 7 is queued as
      // mutation-7-r0 by the repository, then as mutation-7-r1 here.
      m.id += "-r" + std::to_string(round);
      sqlite3_bind_text(enq, 1, m.id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(enq, 2, m.note_id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(enq, 3, m.operation.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(enq, 4, m.payload.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_int(enq, 5, m.version);
      sqlite3_bind_int(enq, 6, 0);
      sqlite3_bind_null(enq, 7);
      sqlite3_bind_text(enq, 8, m.created_at.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(enq, 9, m.next_attempt_at.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(enq);
      sqlite3_reset(enq);
    }
    for (auto *s : {up, del, ins, enq})
      sqlite3_finalize(s);
    ++round;
  });
  report("upsert + items + enqueue (x200)", write_repo, write_bare);

  // The goal is printed for the reader and not enforced: the exit code is 0 whatever the ratio.
  std::printf("goal: get_all within 1.50x of the bare read (checksum %zu)\n", sink % 7);
  std::filesystem::remove_all(dir);
  return 0;
}

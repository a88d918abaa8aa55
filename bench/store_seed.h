#pragma once

// The notes that the store and dispatcher benchmarks seed and write: the same
// rows on both sides of each comparison.
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "db/models.h"
#include "db/repository/notes_repository.h"
#include "util/error.h"

namespace bench {

inline constexpr int kNotes = 10'000;
inline constexpr int kItemsPerNote = 5;

inline db::models::Note note(int i) {
  db::models::Note n;
  n.id = "note-" + std::to_string(i);
  n.note_type = "checklist";
  n.title = "Groceries " + std::to_string(i);
  n.content = "Some words about the list, long enough to look like a real note.";
  n.color = "yellow";
  n.version = 1;
  n.sync_state = "pending";
  n.created_at = "2026-01-01T00:00:00.123+00:00";
  n.updated_at = "2026-01-01T00:00:" + std::to_string(10 + i % 50) + ".123+00:00";
  return n;
}

inline std::vector<db::models::ChecklistItem> items(int i) {
  std::vector<db::models::ChecklistItem> out;
  for (int p = 0; p < kItemsPerNote; ++p)
    out.push_back({"item-" + std::to_string(i) + "-" + std::to_string(p), "",
                   "Buy thing " + std::to_string(p), p % 2 == 0, p});
  return out;
}

inline db::models::PendingMutation mutation(int i) {
  db::models::PendingMutation m;
  m.id = "mutation-" + std::to_string(i);
  m.note_id = "note-" + std::to_string(i);
  m.operation = "update";
  m.payload = R"({"title":"Groceries","version":1})";
  m.version = 1;
  m.created_at = "2026-01-01T00:00:00.123+00:00";
  m.next_attempt_at = m.created_at;
  return m;
}

// Writes kNotes notes with their items in one transaction. Every write is
// checked, and so is the number of items stored: a store left without its
// items would measure a different read. A failure ends the process.
inline void seed_store(const db::repository::NotesRepository &notes, sqlite3 *h) {
  const auto seed = [&](const char *what, const util::Result<void> &written) {
    if (written)
      return;
    std::fprintf(stderr, "seeding failed (%s): %s\n", what, written.error().describe().c_str());
    std::exit(1);
  };
  const auto seed_sql = [&](const char *sql) {
    if (sqlite3_exec(h, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
      return;
    std::fprintf(stderr, "seeding failed (%s): %s\n", sql, sqlite3_errmsg(h));
    std::exit(1);
  };
  seed_sql("BEGIN");
  for (int i = 0; i < kNotes; ++i) {
    seed("upsert", notes.upsert(note(i)));
    seed("upsert_checklist_items", notes.upsert_checklist_items(note(i).id, items(i)));
  }
  seed_sql("COMMIT");
  sqlite3_stmt *count = nullptr;
  sqlite3_prepare_v2(h, "SELECT count(*) FROM checklist_items", -1, &count, nullptr);
  const int stored = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
  sqlite3_finalize(count);
  if (stored != kNotes * kItemsPerNote) {
    std::fprintf(stderr, "seeding failed: %d checklist items stored, %d written\n", stored,
                 kNotes * kItemsPerNote);
    std::exit(1);
  }
}

} // namespace bench

#include <gtest/gtest.h>

#include "sync_fixture.h"

namespace {

using fakes::FakeNotesService;
using sync_test::Device;

using Json = FakeNotesService::Json;

// A pull stores its notes a batch at a time: a list longer than several
// batches, with a conflict and a note the store refuses in the middle (which
// undoes its batch and writes it again note by note), is
// taken over whole except for the refused note, the conflict is settled on
// the way, and nothing local is removed after the refusal.
TEST(SyncPullBatches, ALongListIsStoredWholeAroundAConflictAndARefusedNote) {
  FakeNotesService service;
  Device a(service);
  a.create("local-only", "Kept");
  a.exec("UPDATE notes SET sync_state = 'synced'");
  a.exec("DELETE FROM pending_mutations");
  constexpr int kNotes = 350;
  for (int i = 0; i < kNotes; ++i) {
    Json note =
        FakeNotesService::make_note("n-" + std::to_string(i), "server " + std::to_string(i), 2);
    note["type"] = "checklist";
    note["checklistItems"] = Json::array({{{"id", "i-" + std::to_string(i)},
                                           {"text", "item"},
                                           {"completed", false},
                                           {"position", 0}}});
    if (i == 240)
      note["type"] = "drawing"; // refused by the store
    service.put_note(note);
  }
  // A local pending edit of a note that is newer on the service: settled.
  a.exec("INSERT INTO notes (id, type, title, content, color, pinned, archived, version, "
         "sync_state, created_at, updated_at, owner_id) VALUES ('n-150', 'checklist', "
         "'local title', '', 'sand', 0, 0, 1, 'pending', 'c', 'u', 'tenant-1:object-1')");

  // An older local copy written in the same batch as the refused note,
  // before it: undone with the batch, and written again.
  a.exec("INSERT INTO notes (id, type, title, content, color, pinned, archived, version, "
         "sync_state, created_at, updated_at, owner_id) VALUES ('n-239', 'checklist', "
         "'old title', '', 'sand', 0, 0, 1, 'synced', 'c', 'u', 'tenant-1:object-1')");
  a.exec("INSERT INTO checklist_items (id, note_id, text, completed, position) VALUES "
         "('old-item', 'n-239', 'old', 0, 0)");

  auto pulled = a.engine().pull_from_server();
  ASSERT_TRUE(pulled) << pulled.error().describe();
  EXPECT_EQ(*pulled, static_cast<std::size_t>(kNotes));
  for (int i = 0; i < kNotes; ++i) {
    const std::string id = "n-" + std::to_string(i);
    const auto stored = a.note(id);
    if (i == 240) {
      EXPECT_FALSE(stored) << id;
      continue;
    }
    ASSERT_TRUE(stored) << id;
    EXPECT_EQ(stored->note.sync_state, "synced") << id;
    EXPECT_EQ(stored->checklist_items.size(), 1u) << id;
  }
  EXPECT_EQ(a.note("n-239")->note.title, "server 239");
  EXPECT_EQ(a.note("n-239")->checklist_items.at(0).id, "i-239");
  EXPECT_EQ(a.note("n-150")->note.title, "local title");
  EXPECT_EQ((*service.note("n-150"))["title"], "local title");
  EXPECT_EQ((*service.note("n-150"))["version"], 3);
  EXPECT_TRUE(a.note("local-only")) << "an incomplete list removes nothing";
}

// The statements that open a write batch (or any savepoint) on `db`'s
// connection while it lives.
class SavepointCounter {
public:
  explicit SavepointCounter(const db::Database &db) : db_(db) {
    const auto hold = db_.conn()->lock();
    sqlite3_trace_v2(db_.conn()->handle(), SQLITE_TRACE_STMT, &SavepointCounter::seen, this);
  }
  ~SavepointCounter() {
    const auto hold = db_.conn()->lock();
    sqlite3_trace_v2(db_.conn()->handle(), 0, nullptr, nullptr);
  }
  SavepointCounter(const SavepointCounter &) = delete;
  SavepointCounter &operator=(const SavepointCounter &) = delete;
  [[nodiscard]] int count() const { return count_; }

private:
  static int seen(unsigned, void *self, void *, void *sql) {
    if (std::string_view(static_cast<const char *>(sql)).starts_with("SAVEPOINT"))
      ++static_cast<SavepointCounter *>(self)->count_;
    return 0;
  }
  const db::Database &db_;
  int count_ = 0;
};

// A list of notes that are all unchanged writes nothing, yet the pull lets
// the store go as often as when it writes them: every note counts against
// the batch's bound.
TEST(SyncPullBatches, ALongRunOfUnchangedNotesLetsTheStoreGoBatchByBatch) {
  FakeNotesService service;
  Device a(service);
  constexpr int kNotes = 10'000;
  for (int i = 0; i < kNotes; ++i)
    service.put_note(FakeNotesService::make_note("n-" + std::to_string(i), "same", 2));
  ASSERT_TRUE(a.engine().pull_from_server());
  ASSERT_EQ(a.count("SELECT COUNT(*) FROM notes"), kNotes);

  const SavepointCounter batches(a.db());
  auto pulled = a.engine().pull_from_server();
  ASSERT_TRUE(pulled) << pulled.error().describe();
  EXPECT_EQ(*pulled, static_cast<std::size_t>(kNotes));
  // 1,000 notes to a batch at most.
  EXPECT_GE(batches.count(), kNotes / 1'000);
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM notes WHERE sync_state = 'synced'"), kNotes);
}

} // namespace

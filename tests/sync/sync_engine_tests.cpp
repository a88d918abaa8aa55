/*
 * Tests the sync engine by running devices, each with its own local database, against a fake notes
 * service. A cycle first pulls the service's note list and then pushes the queued changes that are
 * due, and the tests check the counts it returns, the notes on both sides and the rows left in the
 * queue. Many tests write rows with SQL to reach a state at once, such as a change whose retry
 * lies far in the future. Faults of the fake service stand for lost connections, server errors,
 * late answers and unreadable or oversized lists. The back-off, the checklist merge and the text
 * form of a result are tested directly, without a cycle.
 */
#include <gtest/gtest.h>

#include "api/requests.h"
#include "sync_fixture.h"
#include "util/clock.h"

namespace {

using fakes::FakeNotesService;
using norvane::sync::merge_checklist_items;
using sync_test::Device;
using sync_test::SyncEngine;
using sync_test::SyncResult;

using Json = FakeNotesService::Json;

// Leaving out the errors means none are expected, so a comparison with this also fails when a
// cycle reports an error.
SyncResult result(std::size_t pulled, std::size_t pushed, std::size_t conflicts,
                  std::vector<std::string> errors = {}) {
  return SyncResult{pulled, pushed, conflicts, std::move(errors)};
}

// Versions through the test: the create is 1, A's edit makes 2, and B's settled edit makes 3,
// which A then pulls.
TEST(SyncDevices, TwoDevicesEditingOneNoteSettleWithTheLaterFieldsAndEveryItem) {
  FakeNotesService service;
  Device a(service), b(service);
  a.create("shared", "Groceries", {"milk"});
  EXPECT_EQ(a.sync(), result(0, 1, 0));
  EXPECT_EQ(b.sync(), result(1, 0, 0));
  ASSERT_EQ(b.item_texts("shared"), std::vector<std::string>{"milk"});

  // Both edit the same version while apart.
  a.edit("shared", std::nullopt, std::vector<std::string>{"milk", "eggs"});
  // The milk item keeps its id through both edits. Items are united by id, so milk, eggs and bread
  // make three; with a new id for milk there would be four.
  b.edit("shared", "Shopping", std::vector<std::string>{"milk", "bread"});
  EXPECT_EQ(a.sync(), result(1, 1, 0));
  // B's change is refused as stale and settled: B's fields at the server's
  // version, the items of both sides.
  EXPECT_EQ(b.sync(), result(1, 0, 1));
  // The pulled count is the number of notes in the service's list, whether or not they changed
  // anything here. A settled change counts as a conflict and not as a push, hence the 1, 0, 1
  // above.
  EXPECT_EQ(a.sync(), result(1, 0, 0));

  const std::vector<std::string> every_item{"bread", "eggs", "milk"};
  for (const Device *device : {&a, &b}) {
    const auto note = device->note("shared");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->note.title, "Shopping");
    EXPECT_EQ(note->note.sync_state, "synced");
    EXPECT_EQ(note->note.version, 3);
    EXPECT_EQ(device->item_texts("shared"), every_item);
    EXPECT_TRUE(device->queue().empty());
  }
  const auto server = service.note("shared");
  ASSERT_TRUE(server);
  EXPECT_EQ((*server)["checklistItems"].size(), 3u);
  EXPECT_EQ((*server)["version"], 3);
}

TEST(SyncDevices, OfflineEditsWaitInTheQueueAndAllReachTheServiceWhenItIsBack) {
  FakeNotesService service;
  Device a(service);
  a.create("n1", "First");
  a.create("n2", "Second", {"x"});
  a.edit("n1", "First, edited");

  // The pull and both creates fail, yet one error is reported: a failed push is recorded in its
  // queue row and not in the result.
  service.set_fault(FakeNotesService::Fault::drop_connection);
  const SyncResult offline = a.sync();
  EXPECT_EQ(offline.notes_pulled, 0u);
  EXPECT_EQ(offline.notes_pushed, 0u);
  ASSERT_EQ(offline.errors.size(), 1u);
  EXPECT_TRUE(offline.errors[0].starts_with("Pull failed: Failed to send GET request"))
      << offline.errors[0];
  // The first change of n1 failed; its later change waited behind it.
  const auto waiting = a.queue();
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting[0].retry_count, 1);
  EXPECT_EQ(waiting[1].retry_count, 1);
  EXPECT_EQ(waiting[2].operation, "update");
  EXPECT_EQ(waiting[2].retry_count, 0);

  service.set_fault(FakeNotesService::Fault::none);
  EXPECT_EQ(a.sync(), result(0, 0, 0)) << "nothing is due before its back-off";
  // Moves the waiting rows' next attempt into reach so the test need not sit out the back-off.
  a.make_queue_due();
  // Three pushes for two notes: both creates and n1's later edit. The create gives n1 version 1
  // and the edit version 2.
  EXPECT_EQ(a.sync(), result(0, 3, 0));
  EXPECT_TRUE(a.queue().empty());
  EXPECT_EQ((*service.note("n1"))["title"], "First, edited");
  EXPECT_EQ((*service.note("n2"))["checklistItems"][0]["text"], "x");
  EXPECT_EQ(a.note("n1")->note.sync_state, "synced");
  EXPECT_EQ(a.note("n1")->note.title, "First, edited");
  EXPECT_EQ(a.note("n1")->note.version, 2);
}

TEST(SyncDevices, ADeleteOnOneDeviceRemovesTheNoteOnTheOther) {
  FakeNotesService service;
  Device a(service), b(service);
  a.create("gone", "Soon gone");
  a.create("kept", "Kept");
  a.sync();
  EXPECT_EQ(b.sync(), result(2, 0, 0));

  a.remove("gone");
  // The list is fetched before the delete is sent, so it still holds both notes. The waiting
  // delete keeps the pull from bringing the note back.
  EXPECT_EQ(a.sync(), result(2, 1, 0));
  EXPECT_FALSE(service.note("gone"));
  // The service reports no delete. B's list has one note, and B drops its synced copy of the one
  // that is missing from it.
  EXPECT_EQ(b.sync(), result(1, 0, 0));
  EXPECT_FALSE(b.note("gone"));
  EXPECT_TRUE(b.note("kept"));
}

// A cycle sends at most ten changes. The second one lists the ten notes already sent and pushes
// the other two, which outlived a list without them because they were still pending.
TEST(SyncPush, TwelveQueuedChangesGoOutTenThenTwo) {
  FakeNotesService service;
  Device a(service);
  for (int i = 0; i < 12; ++i)
    a.create("n" + std::to_string(i), "Note " + std::to_string(i));
  EXPECT_EQ(a.sync(), result(0, 10, 0));
  EXPECT_EQ(*a.engine().get_pending_count(), 2);
  EXPECT_EQ(service.notes().size(), 10u);
  EXPECT_EQ(a.sync(), result(10, 2, 0));
  EXPECT_EQ(*a.engine().get_pending_count(), 0);
  EXPECT_EQ(service.notes().size(), 12u);
}

TEST(SyncPush, AnUnreadablePayloadIsRetriedForEverWithItsReadersMessage) {
  FakeNotesService service;
  Device a(service);
  a.create("n1", "Title");
  a.sync();
  // The row goes straight into the table because the payload must lack its fields. The dates in
  // 2020 make it due at once.
  a.exec("INSERT INTO pending_mutations (id, note_id, operation, payload, version, retry_count, "
         "created_at, next_attempt_at, owner_id) VALUES ('bad', 'n1', 'update', '{}', 1, 0, "
         "'2020-01-01T00:00:00+00:00', '2020-01-01T00:00:00+00:00', 'tenant-1:object-1')");
  for (int attempt = 1; attempt <= 3; ++attempt) {
    // The 1 is the listed note n1. The change that cannot be read adds neither a push nor an error
    // to the result; it stays queued with a rising retry count.
    EXPECT_EQ(a.sync(), result(1, 0, 0));
    const auto queue = a.queue();
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].retry_count, attempt);
    EXPECT_EQ(queue[0].last_error, "missing field `version` at line 1 column 2");
    a.make_queue_due();
  }
  // Nothing of it was sent.
  for (const auto &request : service.requests())
    EXPECT_NE(request.method, "PATCH");
}

TEST(SyncPush, FailuresAreRecordedWithTheServicesTextAndTheBackOff) {
  FakeNotesService service;
  Device a(service);
  a.create("n1", "Title");
  a.create("n2", "Title");
  // Five earlier failures are written in, so that the next one is the sixth and reaches the cap.
  a.exec("UPDATE pending_mutations SET retry_count = 5 WHERE note_id = 'n2'");
  service.set_fault(FakeNotesService::Fault::server_error);
  const auto before = std::chrono::system_clock::now();
  a.sync();
  const auto queue = a.queue();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].last_error, "API request failed (500 Internal Server Error): boom");
  EXPECT_EQ(queue[0].retry_count, 1);
  EXPECT_EQ(queue[1].last_error, queue[0].last_error);
  EXPECT_EQ(queue[1].retry_count, 6);
  // The sixth failure waits the full five minutes, the first ten to eleven
  // seconds.
  const auto at = [&](std::int64_t seconds) {
    // The times are compared as text, which gives the order in time because both sides have the
    // same fixed format.
    return util::clock::format_rfc3339(before + std::chrono::seconds(seconds));
  };
  // The count after the failure sets the delay. With 1 it is 10 s plus a jitter of 0 or 1, and
  // with 6 it is the cap of 300 s. The upper bounds leave two seconds for the test itself to run.
  EXPECT_GE(queue[0].next_attempt_at, at(10));
  EXPECT_LE(queue[0].next_attempt_at, at(13));
  EXPECT_GE(queue[1].next_attempt_at, at(300));
  EXPECT_LE(queue[1].next_attempt_at, at(302));
}

// The delay is 5 s doubled once per retry, plus the random number modulo a quarter of that. Retry
// 2 gives 20 with a quarter of 5: random 4 makes 24, and random 5 wraps to 0 and makes 20. Retry 0
// has a quarter of 1, so no jitter. From retry 6 on, 320 is cut to 300 and no jitter goes on top.
TEST(SyncBackOff, DelayDoublesWithAJitterBelowAQuarterAndStopsAtFiveMinutes) {
  struct Case {
    std::uint32_t retry;
    std::uint64_t random;
    std::uint64_t seconds;
  };
  // The largest value is odd, so at retry 1, where the quarter is 2, it leaves a jitter of 1.
  // Retry counts of 64 and more are in the table because doubling that often does not fit in 64
  // bits; the answer must still be 300.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const Case c :
       {Case{0, max, 5}, Case{1, 0, 10}, Case{1, max, 11}, Case{2, 0, 20}, Case{2, 4, 24},
        Case{2, 5, 20}, Case{3, 9, 49}, Case{3, 10, 40}, Case{4, 19, 99}, Case{4, 20, 80},
        Case{5, 0, 160}, Case{5, 39, 199}, Case{6, 0, 300}, Case{6, max, 300}, Case{31, 7, 300},
        Case{63, 1, 300}, Case{64, 1, 300}, Case{4'000'000'000u, max, 300}})
    EXPECT_EQ(SyncEngine::next_attempt_delay_seconds(c.retry, c.random), c.seconds)
        << "retry " << c.retry << " random " << c.random;
}

TEST(SyncMerge, ItemsOfBothSidesAreUnitedByIdLocalWinsAndPositionsAreRenumbered) {
  const std::vector<api::ApiChecklistItem> server{{"A", "a", false, 0}, {"B", "b", false, 1}};
  const std::vector<db::models::ChecklistItem> local{{"B", "n", "b local", true, 2},
                                                     {"C", "n", "c", false, 1}};
  // B is on both sides, and the local one wins with its text, its tick and its position 2. Sorted
  // by position that gives A at 0, C at 1 and B at 2. The local items' note id is dropped, as the
  // service's items have no such field.
  EXPECT_EQ(merge_checklist_items(server, local),
            (std::vector<api::ApiChecklistItem>{
                {"A", "a", false, 0}, {"C", "c", false, 1}, {"B", "b local", true, 2}}));
  EXPECT_TRUE(merge_checklist_items({}, {}).empty());
  // Items that share a position come out in either order, renumbered
  // without gaps; nothing else of them changes.
  const auto tied = merge_checklist_items({{"X", "x", false, 5}, {"Z", "z", true, 9}},
                                          {{"Y", "n", "y", false, 5}});
  const std::vector<api::ApiChecklistItem> x_first{
      {"X", "x", false, 0}, {"Y", "y", false, 1}, {"Z", "z", true, 2}};
  const std::vector<api::ApiChecklistItem> y_first{
      {"Y", "y", false, 0}, {"X", "x", false, 1}, {"Z", "z", true, 2}};
  EXPECT_TRUE(tied == x_first || tied == y_first) << ::testing::PrintToString(tied);
}

// One server note against one local state: which side the pull keeps.
TEST(SyncPull, TakesOnlyNotesThatAreNewerOnTheServer) {
  // One row of the table: what each side holds before the pull, and what the device must hold
  // after it.
  struct Case {
    const char *name;
    int server_version;
    int local_version; // 0: no local note
    const char *local_state;
    bool queued_delete;
    const char *title_after; // nullptr: no local note after
    const char *state_after;
  };
  // The version decides, not the content: at an equal version differing fields stay local. The
  // "error" row shows that a newer server note also replaces a local one that is neither synced
  // nor pending.
  const Case cases[] = {
      {"new on the server", 4, 0, "", false, "server", "synced"},
      {"newer, local synced", 4, 3, "synced", false, "server", "synced"},
      {"same version, fields differ", 3, 3, "synced", false, "local", "synced"},
      {"older on the server", 2, 3, "synced", false, "local", "synced"},
      {"newer, local in another state", 4, 3, "error", false, "server", "synced"},
      {"local delete waiting", 4, 0, "", true, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeNotesService service;
    Device a(service);
    Json note = FakeNotesService::make_note("n", "server", c.server_version);
    note["checklistItems"] = Json::array();
    note["checklistItems"].push_back(
        Json{{"id", "s1"}, {"text", "s"}, {"completed", true}, {"position", 0}});
    note["labels"] = Json::array();
    note["labels"].push_back(Json{{"id", "l"}, {"name", "Work"}, {"color", "red"}});
    service.put_note(note);
    if (c.local_version != 0) {
      a.exec("INSERT INTO notes (id, type, title, content, color, pinned, archived, version, "
             "sync_state, created_at, updated_at, owner_id) VALUES ('n', 'text', 'local', '', "
             "'sand', 0, 0, " +
             std::to_string(c.local_version) + ", '" + c.local_state +
             "', 'c', 'u', 'tenant-1:object-1')");
      a.exec("INSERT INTO checklist_items (id, note_id, text, completed, position) VALUES "
             "('l1', 'n', 'l', 0, 0)");
    }
    // With no local note the server's would be stored as new, as in the first case. This waiting
    // delete alone must prevent that.
    if (c.queued_delete)
      a.exec("INSERT INTO pending_mutations (id, note_id, operation, payload, version, "
             "retry_count, created_at, next_attempt_at, owner_id) VALUES ('d', 'n', 'delete', "
             "'{}', 1, 0, 'c', '2999-01-01T00:00:00+00:00', 'tenant-1:object-1')");

    auto pulled = a.engine().pull_from_server();
    ASSERT_TRUE(pulled) << pulled.error().describe();
    // Also 1 where the local side is kept, because the count is of listed notes.
    EXPECT_EQ(*pulled, 1u);
    const auto after = a.note("n");
    if (c.title_after == nullptr) {
      EXPECT_FALSE(after);
      continue;
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(after->note.title, c.title_after);
    EXPECT_EQ(after->note.sync_state, c.state_after);
    // A server note is taken whole: its version and time stand as sent, and its item s1 replaces
    // the local l1 instead of joining it.
    if (std::string(c.title_after) == "server") {
      EXPECT_EQ(after->note.version, c.server_version);
      EXPECT_EQ(after->note.updated_at, "2025-01-01T00:00:00Z");
      ASSERT_EQ(after->checklist_items.size(), 1u);
      EXPECT_EQ(after->checklist_items[0].id, "s1");
      EXPECT_TRUE(after->checklist_items[0].completed);
    } else {
      ASSERT_EQ(after->checklist_items.size(), 1u);
      EXPECT_EQ(after->checklist_items[0].id, "l1");
    }
  }
}

// Each note differs in what protects it. The first is pending though its queue row is deleted
// below, the second is synced but has a queued change, and the third has neither and so is the one
// removed.
TEST(SyncPull, AnEmptyServerListRemovesOnlySyncedNotesWithoutQueuedChanges) {
  FakeNotesService service;
  Device a(service);
  a.create("pending", "Not sent yet");
  a.create("synced-queued", "Queued");
  a.create("synced", "Gone elsewhere", {"i"});
  a.exec("UPDATE notes SET sync_state = 'synced' WHERE id IN ('synced-queued', 'synced')");
  a.exec("DELETE FROM pending_mutations WHERE note_id <> 'synced-queued'");
  // Far in the future: a queued change protects its note even when it is not due.
  a.exec("UPDATE pending_mutations SET next_attempt_at = '2999-01-01T00:00:00+00:00'");
  auto pulled = a.engine().pull_from_server();
  ASSERT_TRUE(pulled);
  EXPECT_EQ(*pulled, 0u);
  EXPECT_TRUE(a.note("pending"));
  EXPECT_TRUE(a.note("synced-queued"));
  EXPECT_FALSE(a.note("synced"));
  EXPECT_EQ(a.count("SELECT COUNT(*) FROM checklist_items WHERE note_id = 'synced'"), 0)
      << "the items went with their note";
}

// The notes are stored one by one, so a refused note undoes just itself and good-2 is still
// stored. As some of the list could not be kept, the removal pass is skipped, although local-only
// is synced, has no queued change and is missing from the list.
TEST(SyncPull, AServerNoteThatCannotBeStoredIsSkippedAndNoLocalNoteIsRemoved) {
  FakeNotesService service;
  Device a(service);
  a.create("local-only", "Deleted elsewhere?");
  a.exec("UPDATE notes SET sync_state = 'synced'");
  a.exec("DELETE FROM pending_mutations");
  service.put_note(FakeNotesService::make_note("good-1", "one", 1));
  Json refused = FakeNotesService::make_note("refused", "bad type", 1);
  refused["type"] = "drawing";
  service.put_note(refused);
  // Two items at one position: the store refuses the list, and with it the note.
  Json clash = FakeNotesService::make_note("clash", "items", 1);
  clash["checklistItems"] =
      Json::array({{{"id", "i1"}, {"text", "a"}, {"completed", false}, {"position", 0}},
                   {{"id", "i2"}, {"text", "b"}, {"completed", false}, {"position", 0}}});
  service.put_note(clash);
  service.put_note(FakeNotesService::make_note("good-2", "two", 1));

  auto pulled = a.engine().pull_from_server();
  ASSERT_TRUE(pulled) << pulled.error().describe();
  // All four listed notes are counted, the two refused ones included.
  EXPECT_EQ(*pulled, 4u);
  EXPECT_TRUE(a.note("good-1"));
  EXPECT_TRUE(a.note("good-2"));
  EXPECT_FALSE(a.note("refused"));
  EXPECT_FALSE(a.note("clash")) << "the note row went back with its items";
  EXPECT_TRUE(a.note("local-only")) << "an incomplete list removes nothing";
}

TEST(SyncPull, APendingNoteThatIsNewerOnTheServerIsSettledWithBothSidesItems) {
  FakeNotesService service;
  Device a(service);
  Json server = FakeNotesService::make_note("n", "server title", 5);
  server["checklistItems"] = Json::array();
  server["checklistItems"].push_back(
      Json{{"id", "s"}, {"text", "server item"}, {"completed", false}, {"position", 0}});
  service.put_note(server);
  a.exec("INSERT INTO notes (id, type, title, content, color, pinned, archived, version, "
         "sync_state, created_at, updated_at, owner_id) VALUES ('n', 'checklist', 'local title', "
         "'', 'sand', 1, 0, 2, 'pending', 'c', 'u', 'tenant-1:object-1')");
  a.exec("INSERT INTO checklist_items (id, note_id, text, completed, position) VALUES "
         "('l', 'n', 'local item', 0, 0)");

  // The pull alone does the settling: no push is run here, yet the service ends up with the local
  // title and pin at version 6, one above its own 5.
  auto pulled = a.engine().pull_from_server();
  ASSERT_TRUE(pulled) << pulled.error().describe();
  const auto stored = service.note("n");
  EXPECT_EQ((*stored)["title"], "local title");
  EXPECT_EQ((*stored)["pinned"], true);
  EXPECT_EQ((*stored)["version"], 6);
  EXPECT_EQ((*stored)["checklistItems"].size(), 2u);
  EXPECT_EQ(a.note("n")->note.sync_state, "synced");
  EXPECT_EQ(a.item_texts("n"), (std::vector<std::string>{"local item", "server item"}));
}

// The local edit is based on version 1 while the service has moved to 7. The first pull sends the
// local fields on top of 7, making 8, and marks the note synced. The next two pulls find equal
// versions and leave it alone; if they settled it again, the version would climb with every cycle.
TEST(SyncPull, ASettledNoteWhoseChangeWaitsForItsRetryIsSettledOnce) {
  FakeNotesService service;
  Device a(service);
  a.create("n", "first");
  a.sync();
  a.edit("n", "mine");
  a.exec("UPDATE pending_mutations SET retry_count = 3, "
         "next_attempt_at = '2999-01-01T00:00:00+00:00'");
  Json theirs = *service.note("n");
  theirs["title"] = "theirs";
  theirs["version"] = 7;
  service.put_note(theirs);

  for (int cycle = 0; cycle < 3; ++cycle)
    EXPECT_EQ(a.sync(), result(1, 0, 0));
  EXPECT_EQ((*service.note("n"))["version"], 8);
  EXPECT_EQ((*service.note("n"))["title"], "mine");
  EXPECT_EQ(a.note("n")->note.title, "mine");
  // Settling does not remove the queued change, so the row is still there with its retry far
  // ahead.
  EXPECT_EQ(a.queue().size(), 1u) << "the change still goes out after its back-off";
}

TEST(SyncPull, AListThatCannotBeReadChangesNothingLocal) {
  for (const auto fault :
       {FakeNotesService::Fault::malformed_json, FakeNotesService::Fault::canned}) {
    FakeNotesService service;
    Device a(service);
    a.create("kept", "Kept");
    a.exec("UPDATE notes SET sync_state = 'synced'");
    a.exec("DELETE FROM pending_mutations");
    const auto before = a.note("kept");
    // The object has the key id twice, which the reader refuses with the same message as broken
    // JSON.
    service.set_canned_reply({200, R"([{"id":"kept","id":"twice"}])"});
    service.set_fault(fault);
    const SyncResult failed = a.sync();
    ASSERT_EQ(failed.errors.size(), 1u);
    EXPECT_EQ(failed.errors[0], "Pull failed: Failed to parse response JSON");
    // The note is synced and has no queued change, so a list taken for empty would remove it. A
    // failed read must not pass for an empty list.
    EXPECT_EQ(a.note("kept"), before);
  }
}

TEST(SyncPull, AListPastItsLimitEndsTheCycleWithNothingStoredOrSent) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  FakeNotesService service;
  Device a(service, "tenant-1:object-1", {std::chrono::seconds(2), std::chrono::seconds(5)},
           {.note_list = 1 * MiB});
  // A synced note that the removal pass would take away, and a change queued.
  a.create("kept", "Kept");
  a.exec("UPDATE notes SET sync_state = 'synced'");
  a.exec("DELETE FROM pending_mutations");
  a.create("mine", "Mine");
  service.put_note(FakeNotesService::make_note("remote", "Remote"));
  const auto kept = a.note("kept");
  const auto mine = a.note("mine");
  db::repository::MetadataRepository metadata(a.db());
  ASSERT_TRUE(metadata.set("last_sync_at:tenant-1:object-1", "earlier"));

  // The size is not announced, so the client can notice the limit only while reading. The 17 MiB
  // bound below, well under the full 32, shows that it stopped early and leaves room for data
  // already on its way.
  service.set_huge_body({.size = 32 * MiB, .announced = false});
  // The fault covers GET requests only. A push would still get through, and would show in the
  // request list at the end.
  service.set_fault(FakeNotesService::Fault::huge_body, -1, "GET");
  const auto failed = a.engine().sync();
  // sync() returns an error here, and not a result with an entry in errors as after a lost
  // connection. The cycle ends before the push, and last_sync_at keeps its earlier value.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "The note list from the notes service is larger than 1 MiB");
  EXPECT_LE(service.huge_bytes_sent(), 17 * MiB);

  EXPECT_EQ(a.note("kept"), kept);
  EXPECT_EQ(a.note("mine"), mine);
  EXPECT_FALSE(a.note("remote"));
  const auto queue = a.queue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].retry_count, 0);
  EXPECT_FALSE(queue[0].last_error);
  EXPECT_EQ(*metadata.get("last_sync_at:tenant-1:object-1"), "earlier");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
}

TEST(SyncQueue, PendingNotesWithoutAChangeAreQueuedAsCreateFirstAndAsUpdateAfterACycle) {
  FakeNotesService service;
  Device a(service);
  a.exec("INSERT INTO notes (id, type, title, content, color, pinned, archived, version, "
         "sync_state, created_at, updated_at, owner_id) VALUES ('n', 'checklist', 't', 'c', "
         "'sand', 1, 0, 1, 'pending', 'c', 'u', 'tenant-1:object-1'), "
         "('s', 'text', 't', 'c', 'sand', 0, 0, 1, 'synced', 'c', 'u', 'tenant-1:object-1')");
  // Reads the rows straight from SQLite under the connection's lock. The guard ends with the
  // lambda, so the lock is free again before the engine is called.
  const auto payload = [&] {
    auto guard = a.db().conn()->lock();
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(
        a.db().conn()->handle(),
        "SELECT operation || ' ' || version || ' ' || payload FROM pending_mutations", -1, &stmt,
        nullptr);
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      rows.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return rows;
  };
  ASSERT_TRUE(a.engine().ensure_pending_notes_are_queued());
  ASSERT_TRUE(a.engine().ensure_pending_notes_are_queued()) << "queued once only";
  // Without a last_sync_at entry for the owner the note is taken as unknown to the service, hence
  // a create. The synced note s gets no row. The create's payload has no pinned field, while the
  // update further down does.
  EXPECT_EQ(payload(), std::vector<std::string>{
                           R"(create 1 {"id":"n","type":"checklist","title":"t","content":"c",)"
                           R"("color":"sand","checklistItems":[]})"});

  // After a finished cycle the owner's notes are known there: an update,
  // based on the version the local edit started from.
  a.exec("DELETE FROM pending_mutations");
  ASSERT_TRUE(
      db::repository::MetadataRepository(a.db()).set("last_sync_at:tenant-1:object-1", "x"));
  // A local edit raises the version by one, so a note at 4 was edited from 3, and 3 is the version
  // the update names.
  a.exec("UPDATE notes SET version = 4, deleted_at = NULL WHERE id = 'n'");
  ASSERT_TRUE(a.engine().ensure_pending_notes_are_queued());
  EXPECT_EQ(payload(),
            std::vector<std::string>{
                R"(update 3 {"title":"t","content":"c","color":"sand","pinned":true,)"
                R"("archived":false,"deletedAt":null,"version":3,"checklistItems":[]})"});
}

TEST(SyncCycle, TheLastSyncEntryIsWrittenPerOwnerEvenWhenPullAndPushFail) {
  FakeNotesService service;
  Device a(service, "");
  a.create("n", "t");
  service.set_fault(FakeNotesService::Fault::server_error);
  const SyncResult failed = a.sync();
  EXPECT_EQ(failed.errors,
            (std::vector<std::string>{"Pull failed: API request failed (500 Internal Server "
                                      "Error): boom"}));
  EXPECT_TRUE(*db::repository::MetadataRepository(a.db()).get("last_sync_at:local"));
  EXPECT_EQ(*a.engine().last_sync_key(), "last_sync_at:local");
  ASSERT_TRUE(db::repository::MetadataRepository(a.db()).set("active_owner_id", "T:O"));
  // The key follows the active owner at the time of the call; before one was set it was the local
  // owner's.
  EXPECT_EQ(*a.engine().last_sync_key(), "last_sync_at:T:O");
}

TEST(SyncPush, AReplyDoesNotOverwriteAnEditMadeWhileItsRequestWasInFlight) {
  FakeNotesService service;
  Device a(service);
  a.create("n", "first");
  a.sync();
  a.edit("n", "second");
  service.set_slow_delay(std::chrono::milliseconds(500));
  // Two late answers, because the list request comes before the change and uses up the first.
  service.set_fault(FakeNotesService::Fault::slow, 2); // the list and the change
  std::thread cycle([&] { a.sync(); });
  // From here the service has the request for "second" but has not answered it, so the next edit
  // falls between sending and reply.
  ASSERT_TRUE(sync_test::wait_for_requests(service, "PATCH"));
  a.edit("n", "third");
  cycle.join();
  const auto local = a.note("n");
  EXPECT_EQ(local->note.title, "third");
  // The reply to "second" must leave the note pending. Marked synced, the newer title would look
  // as if it had been sent.
  EXPECT_EQ(local->note.sync_state, "pending");
  EXPECT_EQ((*service.note("n"))["title"], "second");
  a.sync();
  EXPECT_EQ((*service.note("n"))["title"], "third");
  EXPECT_EQ(a.note("n")->note.sync_state, "synced");
  EXPECT_EQ(a.note("n")->note.title, "third");
}

// The local owner's saves fold into one waiting update, but never into the
// one a push is sending, and a folded one goes out as it stands when sent.
TEST(SyncPush, ASaveWhileItsNoteIsSentQueuesBehindAndAFoldedUpdateGoesOutWhole) {
  FakeNotesService service;
  Device a(service, "");
  a.create("n1", "one");
  a.create("n2", "two");
  a.sync();
  a.edit("n1", "one, second");
  a.edit("n2", "two, second");
  // n1's change is held there while the edits below are made.
  service.set_slow_delay(std::chrono::milliseconds(1500));
  // The fault is limited to one PATCH, so the list is answered at once and n1's change, the older
  // of the two, is the one held.
  service.set_fault(FakeNotesService::Fault::slow, 1, "PATCH");
  std::thread cycle([&] { a.sync(); });
  ASSERT_TRUE(sync_test::wait_for_requests(service, "PATCH"));
  a.edit("n1", "one, third");
  a.edit("n1", "one, fourth");
  a.edit("n2", "two, third");
  // Read while n1's request is still open. A change stays in the queue until it is answered, so
  // the rows are n1's change being sent, n2's update with "two, third" folded in, and one new n1
  // update holding both later edits.
  const auto waiting = a.queue();
  cycle.join();
  ASSERT_EQ(waiting.size(), 3u);
  EXPECT_EQ(waiting[0].note_id, "n1");
  EXPECT_EQ(waiting[1].note_id, "n2");
  EXPECT_EQ(waiting[2].note_id, "n1");
  EXPECT_EQ((*service.note("n1"))["title"], "one, second");
  EXPECT_EQ((*service.note("n2"))["title"], "two, third");
  EXPECT_EQ(a.note("n2")->note.title, "two, third");
  EXPECT_EQ(a.note("n2")->note.sync_state, "synced");
  // The new n1 update was queued after the cycle had begun sending and is left for the next one.
  ASSERT_EQ(a.queue().size(), 1u);
  EXPECT_EQ(a.sync(), result(2, 1, 0));
  EXPECT_EQ((*service.note("n1"))["title"], "one, fourth");
  EXPECT_EQ(a.note("n1")->note.sync_state, "synced");
  EXPECT_TRUE(a.queue().empty());
}

TEST(SyncPush, ADeleteOfANoteAlreadyGoneThereIsDone) {
  // A note this device holds as synced, which the service no longer has.
  FakeNotesService fresh;
  Device b(fresh);
  b.create("n", "t");
  b.exec("UPDATE notes SET sync_state = 'synced'");
  b.exec("DELETE FROM pending_mutations");
  ASSERT_TRUE(
      db::repository::MetadataRepository(b.db()).set("last_sync_at:tenant-1:object-1", "x"));
  b.remove("n");
  // The service has no such note, yet the delete counts as pushed and leaves the queue. Kept as a
  // failure it would be retried without any chance of success.
  EXPECT_EQ(b.sync(), result(0, 1, 0));
  EXPECT_TRUE(b.queue().empty());
  EXPECT_FALSE(b.note("n"));
}

TEST(SyncPush, AChangeWaitsWhileAnOlderChangeOfItsNoteWaitsForItsRetry) {
  FakeNotesService service;
  Device a(service);
  a.create("n", "created");
  a.edit("n", "edited");
  // The create failed once and is not due; the edit is due.
  a.exec("UPDATE pending_mutations SET retry_count = 1, next_attempt_at = "
         "'2999-01-01T00:00:00+00:00' WHERE operation = 'create'");
  // The edit is due but must not overtake the create: the service does not know the note yet, so
  // there is nothing to update.
  EXPECT_EQ(a.sync(), result(0, 0, 0));
  EXPECT_EQ(a.queue().size(), 2u);
  EXPECT_FALSE(service.note("n"));
  a.make_queue_due();
  // Once both are due, one cycle sends them in the order they were made.
  EXPECT_EQ(a.sync(), result(0, 2, 0));
  EXPECT_EQ((*service.note("n"))["title"], "edited");
}

TEST(SyncResultText, DebugRenderingQuotesEachError) {
  EXPECT_EQ(norvane::sync::debug_string(result(3, 1, 0)),
            "SyncResult { notes_pulled: 3, notes_pushed: 1, conflicts: 0, errors: [] }");
  // Quotes inside an error are escaped with a backslash, so the end of each text stays
  // recognisable: a "b" is printed as "a \"b\"".
  EXPECT_EQ(
      norvane::sync::debug_string(result(0, 0, 0, {"Pull failed: a \"b\"", "Push failed: c"})),
      "SyncResult { notes_pulled: 0, notes_pushed: 0, conflicts: 0, errors: [\"Pull "
      "failed: a \\\"b\\\"\", \"Push failed: c\"] }");
}

} // namespace

/*
 * Checks how queued changes are sent to the notes service, and how a whole cycle behaves when one
 * of its steps fails. Tests put rows straight into the store, prepare the fake service's notes and
 * faults, run the engine, and then compare the returned counts, the sequence of request methods
 * and what is left in the store. The conflict tests call the push alone, so no pull can settle a
 * note first. The cycle tests run queueing, pull and push together and show which failures stop
 * the cycle and which are only reported in its result.
 */
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/repository/mutations_repository.h"
#include "sync_fixture.h"

namespace {

using fakes::FakeNotesService;
using sync_test::Device;
using sync_test::SyncResult;

using Json = FakeNotesService::Json;
using Counts = std::pair<std::size_t, std::size_t>;

// The same owner that Device signs in with by default. It also ends the metadata key under which
// the last sync time is looked up.
constexpr const char *kOwner = "tenant-1:object-1";

// Writes the note row alone and queues nothing, so note state and queue can be set independently.
// Values are pasted between single quotes and must not contain one.
void insert_note(const Device &a, const std::string &id, int version, const std::string &state) {
  a.exec("INSERT INTO notes (id, type, title, content, color, pinned, archived, version, "
         "sync_state, created_at, updated_at, owner_id) VALUES ('" +
         id + "', 'text', 'mine', '', 'sand', 0, 0, " + std::to_string(version) + ", '" + state +
         "', 'c', 'u', '" + kOwner + "')");
}

// The change's id is "m-" plus the note's id, as in "m-n" for note "n". The default
// next_attempt_at lies in the past, which makes the change due at once; a far future date keeps
// the push from sending it.
void insert_mutation(const Device &a, const std::string &note_id, const std::string &operation,
                     int version, const std::string &payload,
                     const std::string &next_attempt_at = "2000-01-01T00:00:00+00:00") {
  a.exec("INSERT INTO pending_mutations (id, note_id, operation, payload, version, retry_count, "
         "created_at, next_attempt_at, owner_id) VALUES ('m-" +
         note_id + "', '" + note_id + "', '" + operation + "', '" + payload + "', " +
         std::to_string(version) + ", 0, '2000-01-01T00:00:00+00:00', '" + next_attempt_at +
         "', '" + kOwner + "')");
}

// The next PATCH is refused as stale, whatever the service holds.
void refuse_next_patch(FakeNotesService &service) {
  // The version 9 note exists only in this reply. It is not put in the service, so a later GET
  // does not list it.
  const Json server = FakeNotesService::make_note("n", "theirs", 9);
  service.set_canned_reply({409, R"({"error":"Version conflict","server":)" + server.dump() + "}"});
  // One fault, for PATCH only: the GET that follows, and any second PATCH, get the service's
  // ordinary answer.
  service.set_fault(FakeNotesService::Fault::canned, 1, "PATCH");
}

// Reduces the request log to its methods, so one comparison checks both which requests were sent
// and their order.
std::vector<std::string> methods(const FakeNotesService &service) {
  std::vector<std::string> out;
  for (const auto &request : service.requests())
    out.push_back(request.method);
  return out;
}

// Every way a sent change can meet a conflict, through the push.
TEST(SyncPushConflicts, EachConflictBranchEndsTheChangeAsThePushCountsIt) {
  // `counts` is the pair the push returns: in these cases {1, 0} for a delete that is carried
  // through and {0, 1} for a create or update given up at the conflict. `local_after` says whether
  // the note must still be in the store afterwards.
  struct Case {
    const char *name;
    std::function<void(Device &, FakeNotesService &)> setup;
    Counts counts;
    std::vector<std::string> requests;
    bool local_after;
  };
  const Case cases[] = {
      {"a create of a note the service has already",
       [](Device &a, FakeNotesService &service) {
         // The id is taken before the create is sent, so the POST itself meets the conflict. No
         // GET follows, and the local note keeps its own text.
         service.put_note(FakeNotesService::make_note("n", "theirs", 4));
         a.create("n", "mine");
       },
       {0, 1},
       {"POST"},
       true},
      {"an update refused while the service no longer lists the note",
       [](Device &a, FakeNotesService &service) {
         // The service holds no note at all, so the GET after the refusal finds nothing to settle
         // against. The local note stays as it was, still pending.
         insert_note(a, "n", 2, "pending");
         insert_mutation(a, "n", "update", 1, R"({"title":"mine","version":1})");
         refuse_next_patch(service);
       },
       {0, 1},
       {"PATCH", "GET"},
       true},
      {"an update refused while the note is no longer stored here",
       [](Device &a, FakeNotesService &service) {
         // No canned reply is needed: version 1 is stale against the service's 4. With no local
         // row to settle, the service's copy is not stored here either.
         service.put_note(FakeNotesService::make_note("n", "theirs", 4));
         insert_mutation(a, "n", "update", 1, R"({"title":"mine","version":1})");
       },
       {0, 1},
       {"PATCH", "GET"},
       false},
      {"a delete refused while the service no longer lists the note",
       [](Device &a, FakeNotesService &service) {
         // A note the service no longer lists is already gone, so the delete counts as done: the
         // local row goes and no DELETE is sent.
         insert_note(a, "n", 3, "synced");
         insert_mutation(a, "n", "delete", 3, "{}");
         refuse_next_patch(service);
       },
       {1, 0},
       {"PATCH", "GET"},
       false},
      {"a delete refused while the service holds a later version",
       [](Device &a, FakeNotesService &service) {
         // The PATCH at version 3 is refused, the GET finds version 5, the second PATCH uses 5 and
         // is accepted, and the DELETE follows.
         service.put_note(FakeNotesService::make_note("n", "theirs", 5));
         insert_note(a, "n", 3, "synced");
         insert_mutation(a, "n", "delete", 3, "{}");
       },
       {1, 0},
       {"PATCH", "GET", "PATCH", "DELETE"},
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new service and device for each case, because every case uses the note id "n" and compares
    // the complete request log.
    FakeNotesService service;
    Device a(service);
    c.setup(a, service);
    // Taken before the push, so the later comparison covers the whole note with its version and
    // sync state, not just its title.
    const auto before = a.note("n");

    auto pushed = a.engine().push_pending_mutations();
    ASSERT_TRUE(pushed) << pushed.error().describe();
    EXPECT_EQ(*pushed, c.counts);
    EXPECT_EQ(methods(service), c.requests);
    // An empty queue shows that a conflict ends the change and does not leave it for a retry.
    EXPECT_TRUE(a.queue().empty()) << "the change left the queue";
    if (c.local_after)
      EXPECT_EQ(a.note("n"), before) << "nothing was settled or stored";
    else
      EXPECT_FALSE(a.note("n"));
  }
}

TEST(SyncPushConflicts, ADeleteRefusedAsStaleIsSentAgainAtTheServicesVersionAndTheSameTime) {
  FakeNotesService service;
  Device a(service);
  service.put_note(FakeNotesService::make_note("n", "theirs", 5));
  insert_note(a, "n", 3, "synced");
  insert_mutation(a, "n", "delete", 3, "{}");
  ASSERT_TRUE(a.engine().push_pending_mutations());

  // The order is PATCH, GET, PATCH, DELETE, so indexes 0 and 2 are the two attempts to mark the
  // note deleted and index 3 is the removal.
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  const auto first = nlohmann::json::parse(requests[0].body);
  const auto again = nlohmann::json::parse(requests[2].body);
  EXPECT_EQ(first["version"], 3);
  EXPECT_EQ(again["version"], 5);
  // The second attempt repeats the first one's deletion time; only the version moves, from 3 to 5.
  EXPECT_EQ(again["deletedAt"], first["deletedAt"]);
  // Two fields, version and deletedAt: the retry sends none of the note's content back.
  EXPECT_EQ(again.size(), 2u) << again.dump();
  EXPECT_EQ(requests[3].target, "/api/v1/notes/n");
  EXPECT_FALSE(service.note("n"));
}

// The store holds only the three operations; one read from elsewhere is
// refused by name and sends nothing.
TEST(SyncPush, AnUnknownOperationFailsWithItsName) {
  FakeNotesService service;
  Device a(service);
  insert_note(a, "n", 1, "pending");
  // Built by hand and passed straight to process_mutation, without going through the queue table.
  const db::models::PendingMutation archive{.id = "m",
                                            .note_id = "n",
                                            .operation = "archive",
                                            .payload = "{}",
                                            .version = 1,
                                            .retry_count = 0,
                                            .last_error = std::nullopt,
                                            .created_at = "2000-01-01T00:00:00+00:00",
                                            .next_attempt_at = "2000-01-01T00:00:00+00:00"};
  const auto outcome = a.engine().process_mutation(archive);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Unknown mutation operation: archive");
  EXPECT_EQ(service.request_count(), 0u);
  // The refusal leaves the note's state alone, so it is not mistaken for a change that was sent.
  EXPECT_EQ(a.note("n")->note.sync_state, "pending");
}

TEST(SyncPush, AnEmptyQueueSendsNothing) {
  FakeNotesService service;
  Device a(service);
  EXPECT_EQ(a.engine().push_pending_mutations().value(), (Counts{0, 0}));
  EXPECT_EQ(service.request_count(), 0u);
}

// A change that cannot leave the queue, or whose failure cannot be written
// down, ends the push: the later changes wait, nothing is counted, and the
// cycle reports the push as failed.
TEST(SyncPush, AQueueThatCannotBeWrittenEndsThePush) {
  // `service_fails` decides which queue write the push attempts after the POST: a success leads to
  // a DELETE of the row, a failure to an UPDATE of its retry data. `trigger` blocks that same
  // write.
  struct Case {
    const char *name;
    const char *trigger;
    bool service_fails;
    const char *error;
  };
  const Case cases[] = {
      {"the finished change cannot be removed", "BEFORE DELETE", false,
       "Push failed: Failed to dequeue mutation"},
      {"the failed change's retry cannot be written", "BEFORE UPDATE", true,
       "Push failed: Failed to update mutation retry"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeNotesService service;
    Device a(service);
    a.create("n1", "first");
    a.create("n2", "second");
    // RAISE(ABORT) makes the blocked statement fail and undoes what it changed, so the queue row
    // stays as it was.
    a.exec(std::string("CREATE TRIGGER stuck_queue ") + c.trigger +
           " ON pending_mutations BEGIN SELECT RAISE(ABORT, 'queue is stuck'); END");
    if (c.service_fails)
      service.set_fault(FakeNotesService::Fault::server_error, -1, "POST");

    // Nothing is counted even in the first case, where the service accepted the POST, because the
    // change is still queued.
    EXPECT_EQ(a.sync(), (SyncResult{0, 0, 0, {c.error}}));
    // The GET is the pull and the single POST is n1; n2 is never sent.
    EXPECT_EQ(methods(service), (std::vector<std::string>{"GET", "POST"}));
    const auto queue = a.queue();
    ASSERT_EQ(queue.size(), 2u);
    for (const auto &change : queue) {
      EXPECT_EQ(change.retry_count, 0) << change.note_id;
      EXPECT_FALSE(change.last_error) << change.note_id;
    }
    // The reply of a change that stays queued is not kept either.
    EXPECT_EQ(a.note("n1")->note.sync_state, "pending");
    // The cycle still records its time for this owner although the push failed.
    EXPECT_TRUE(
        *db::repository::MetadataRepository(a.db()).get(std::string("last_sync_at:") + kOwner));
  }
}

// The pull stops at the first note whose settlement fails: the notes after
// it are not applied and nothing is removed, and the push still runs.
TEST(SyncCycle, AFailedSettlementEndsThePullAndThePushStillRuns) {
  FakeNotesService service;
  Device a(service);
  // Pending here and newer there: settled by the pull, whose PATCH fails.
  insert_note(a, "a", 1, "pending");
  // Due only in 2999, so the push leaves this change alone and the one PATCH comes from the pull's
  // settlement.
  insert_mutation(a, "a", "update", 1, R"({"title":"mine","version":1})",
                  "2999-01-01T00:00:00+00:00");
  service.put_note(FakeNotesService::make_note("a", "theirs", 3));
  service.put_note(FakeNotesService::make_note("b", "after it", 1));
  // Synced here and unknown to the service, so a pull that ran to its end would remove it. Its
  // survival shows that the removal was skipped.
  insert_note(a, "gone", 1, "synced");
  a.create("p", "to send");
  // A single fault, used up by the settlement of "a"; the POST for "p" is not affected.
  service.set_fault(FakeNotesService::Fault::server_error, 1, "PATCH");

  // The 1 counts "p", which the push sent after the pull had failed.
  EXPECT_EQ(
      a.sync(),
      (SyncResult{0, 1, 0, {"Pull failed: API request failed (500 Internal Server Error): boom"}}));
  EXPECT_FALSE(a.note("b")) << "a note after the failure was applied";
  EXPECT_TRUE(a.note("gone")) << "the removal pass ran";
  EXPECT_EQ(a.note("a")->note.title, "mine");
  EXPECT_EQ(a.note("a")->note.sync_state, "pending");
  EXPECT_TRUE(service.note("p")) << "the push did not run";
}

TEST(SyncCycle, AFailedQueueingStepEndsTheCycleBeforeAnyRequest) {
  FakeNotesService service;
  Device a(service);
  a.create("n", "not queued");
  // Leaves a pending note with no queued change, so the cycle has to queue it again, and the
  // trigger below makes that insert fail.
  a.exec("DELETE FROM pending_mutations");
  a.exec("CREATE TRIGGER no_queue BEFORE INSERT ON pending_mutations BEGIN "
         "SELECT RAISE(ABORT, 'queue is full'); END");

  // Called on the engine directly, because Device::sync would record the failed cycle as a test
  // failure.
  const auto cycle = a.engine().sync();
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error().message(), "Failed to enqueue mutation");
  EXPECT_EQ(service.request_count(), 0u) << "a pull or a push ran";
  // No sync time is stored here, unlike in a cycle where only the push failed.
  EXPECT_FALSE(
      *db::repository::MetadataRepository(a.db()).get(std::string("last_sync_at:") + kOwner));
  EXPECT_EQ(a.note("n")->note.sync_state, "pending");
}

} // namespace

/*
 * Exercises the queue of changes waiting to be pushed: enqueue adds a row or folds an update into
 * one already waiting, get_ready lists what is due, begin_sending takes one row for a push, and
 * dequeue removes it. While the object from begin_sending lives, later updates of that note queue
 * behind the row instead of changing it. The fold cases are short scripts of steps, replayed
 * against a store and then compared with the rows of all owners.
 */
#include "test_store.h"

#include <map>

#include "db/repository/mutations_repository.h"
#include "util/clock.h"

using db::repository::MutationsRepository;

class MutationsTest : public StoreTest {
protected:
  // Builds a new repository for each call, so nothing a test relies on can be kept in the
  // repository object between two calls.
  MutationsRepository queue() const { return MutationsRepository(database()); }
};

TEST_F(MutationsTest, EnqueueRefusesADuplicateIdAndKeepsTheFirst) {
  auto first = make_mutation("m", "n");
  ASSERT_TRUE(queue().enqueue(first));
  auto second = make_mutation("m", "other");
  auto r = queue().enqueue(second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to enqueue mutation");
  // An operation the store does not accept fails with the same message as the duplicate id, and
  // neither attempt may leave a row behind.
  auto bad = make_mutation("x", "n", "2020-01-01T00:00:00+00:00", "merge");
  EXPECT_EQ(queue().enqueue(bad).error().message(), "Failed to enqueue mutation");
  EXPECT_EQ(*queue().get_ready(), std::vector{first});
}

TEST_F(MutationsTest, GetReadyGivesTenDueOldestFirstAndSkipsFutureOnes) {
  // Inserted out of order; created_at decides. One note each: updates of one
  // note would fold into one.
  for (int i = 11; i >= 0; --i) {
    // The padded seconds make the order of the text the order in time, so m2 comes before m10.
    char created[40];
    std::snprintf(created, sizeof created, "2020-01-01T00:00:%02d+00:00", i);
    ASSERT_TRUE(
        queue().enqueue(make_mutation("m" + std::to_string(i), "n" + std::to_string(i), created)));
  }
  // Both extra rows are older than the twelve others and would lead the batch if created_at alone
  // decided. One is due in a minute; the other has a time that cannot be read and so is never due.
  auto ahead = make_mutation("future", "f", "2019-01-01T00:00:00+00:00");
  ahead.next_attempt_at =
      util::clock::format_rfc3339(std::chrono::system_clock::now() + std::chrono::minutes(1));
  ASSERT_TRUE(queue().enqueue(ahead));
  auto unreadable = make_mutation("never", "u", "2019-01-01T00:00:01+00:00");
  unreadable.next_attempt_at = "soon";
  ASSERT_TRUE(queue().enqueue(unreadable));

  auto batch = queue().get_ready();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ((*batch)[static_cast<std::size_t>(i)].id, "m" + std::to_string(i));
  // Twelve due rows, the future one and the unreadable one: the count takes no notice of the due
  // time.
  EXPECT_EQ(*queue().count_pending(), 14);
  EXPECT_TRUE(*queue().has_pending_for_note("f"));

  // The batch stops at ten, so m10 and m11 are handed out once the rows before them are gone.
  for (const auto &m : *batch)
    ASSERT_TRUE(queue().dequeue(m.id));
  auto rest = queue().get_ready();
  ASSERT_EQ(rest->size(), 2u);
  EXPECT_EQ((*rest)[0].id, "m10");
  EXPECT_EQ((*rest)[1].id, "m11");
}

TEST_F(MutationsTest, OffsetsAreReadAsUtcForTheDueTest) {
  // 23:30 at -01:00 is 00:30 UTC the next day: long past.
  auto m = make_mutation("m", "n");
  m.next_attempt_at = "2020-01-01T23:30:00-01:00";
  ASSERT_TRUE(queue().enqueue(m));
  // A time that could not be read would leave the row out, as "soon" does in the test above.
  EXPECT_EQ(queue().get_ready()->size(), 1u);
}

TEST_F(MutationsTest, QueueIsScopedToTheOwnerThatWasActive) {
  ASSERT_TRUE(queue().enqueue(make_mutation("local", "n")));
  sign_in("tid:oid");
  EXPECT_TRUE(queue().get_ready()->empty());
  EXPECT_EQ(*queue().count_pending(), 0);
  EXPECT_FALSE(*queue().has_pending_for_note("n"));
  // The row takes the owner active at this moment. After signing out it is hidden again and the
  // local one is back, so the count is 1 and the delete is not seen.
  ASSERT_TRUE(queue().enqueue(make_mutation("mine", "n", "2020-01-01T00:00:00+00:00", "delete")));
  EXPECT_TRUE(*queue().has_pending_delete_for_note("n"));
  sign_out();
  EXPECT_EQ(*queue().count_pending(), 1);
  EXPECT_TRUE(*queue().has_pending_for_note("n"));
  EXPECT_FALSE(*queue().has_pending_delete_for_note("n"));
}

TEST_F(MutationsTest, UpdateRetryChangesOnlyTheRetryFields) {
  auto m = make_mutation("m", "n");
  ASSERT_TRUE(queue().enqueue(m));
  ASSERT_TRUE(queue().update_retry("m", 3, "HTTP 500", "2020-06-01T00:00:00+00:00"));
  // An id that is not in the queue is no error for either call; they simply change nothing.
  ASSERT_TRUE(queue().update_retry("nobody", 1, "x", "y"));
  ASSERT_TRUE(queue().dequeue("nobody"));
  auto stored = queue().get_ready()->at(0);
  // The expectation starts from the mutation as it was queued, so a change to any other compared
  // field would show. The new attempt time has to lie in the past, or get_ready would not return
  // the row.
  m.retry_count = 3;
  m.last_error = "HTTP 500";
  m.next_attempt_at = "2020-06-01T00:00:00+00:00";
  EXPECT_EQ(stored, m);
}

namespace {

// One step of a queue's life: a change queued, a push beginning or ending the
// sending of one, or another owner becoming active ("" signs out).
struct QueueStep {
  enum class Kind { queue, send, sent, owner } kind;
  // In an owner step this holds the owner's name instead of a mutation's id.
  std::string id;
  std::string note;
  std::string operation;
  std::string payload;
};

QueueStep queued(std::string id, std::string note, std::string payload,
                 std::string operation = "update") {
  return {QueueStep::Kind::queue, std::move(id), std::move(note), std::move(operation),
          std::move(payload)};
}
QueueStep send(std::string id) { return {QueueStep::Kind::send, std::move(id), {}, {}, {}}; }
QueueStep sent(std::string id) { return {QueueStep::Kind::sent, std::move(id), {}, {}, {}}; }
QueueStep owner(std::string owner) {
  return {QueueStep::Kind::owner, std::move(owner), {}, {}, {}};
}

// The number appears in all three fields, so an expected row tells which save its text came from
// and which its version.
std::string save(int i) {
  return R"({"title":"t)" + std::to_string(i) + R"(","content":"c)" + std::to_string(i) +
         R"(","version":)" + std::to_string(i) + "}";
}

struct FoldCase {
  const char *name;
  std::vector<QueueStep> steps;
  // Every row of every owner in queue order, as "id operation payload".
  std::vector<std::string> rows;
};

// Both ends are included, and the ids depend on the number alone: ranges within one case must not
// overlap, even for different notes.
std::vector<QueueStep> saves(const std::string &note, int from, int to) {
  std::vector<QueueStep> out;
  for (int i = from; i <= to; ++i)
    out.push_back(queued("u" + std::to_string(i), note, save(i)));
  return out;
}

std::vector<QueueStep> joined(std::initializer_list<std::vector<QueueStep>> parts) {
  std::vector<QueueStep> out;
  for (const auto &part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const FoldCase &c, std::ostream *out) { *out << c.name; }

// Has to stay above kFoldCases, whose rows use it: objects in one source file are initialised from
// top to bottom.
const std::string kCreate = R"({"id":"n","type":"text","title":"","content":"","color":"sand"})";

// A fold overwrites fields in place and appends new ones, but leaves the version alone: u1 with
// version 1 gains "pinned" after it, then ends with "t12". In the sending case u2 starts a new
// row, u3 and u4 fold into it, and u5 still does after the send has ended, as u1 stays an earlier
// row.
const FoldCase kFoldCases[] = {
    {"ManySavesGiveOneUpdateWithTheFirstsPlaceAndVersionAndTheLastFields",
     joined({saves("n", 1, 1),
             {queued("pin", "n", R"({"pinned":true,"version":2})")},
             saves("n", 3, 12)}),
     {R"(u1 update {"title":"t12","content":"c12","version":1,"pinned":true})"}},
    {"ACreateIsKeptAndTheSavesAfterItFoldBehindIt",
     joined({{queued("c", "n", kCreate, "create")}, saves("n", 1, 5)}),
     {"c create " + kCreate, R"(u1 update {"title":"t5","content":"c5","version":1})"}},
    {"ADeleteIsKeptAndNoLaterSaveFoldsPastIt",
     joined({saves("n", 1, 3),
             {queued("d", "n", "{}", "delete"), queued("c", "n", kCreate, "create")},
             saves("n", 4, 6)}),
     {R"(u1 update {"title":"t3","content":"c3","version":1})", "d delete {}",
      "c create " + kCreate, R"(u4 update {"title":"t6","content":"c6","version":4})"}},
    {"AnUpdateOnItsWayIsNotFoldedIntoAndTheNextOneQueuesBehindIt",
     joined({saves("n", 1, 1), {send("u1")}, saves("n", 2, 4), {sent("u1")}, saves("n", 5, 5)}),
     {"u1 update " + save(1), R"(u2 update {"title":"t5","content":"c5","version":2})"}},
    {"EachNoteFoldsOnItsOwnAndAnAccountsUpdatesAreKeptApart",
     joined({saves("n", 1, 1),
             {queued("m1", "m", save(1))},
             saves("n", 2, 2),
             {owner("acct")},
             {queued("a1", "n", save(7)), queued("a2", "n", save(8))},
             {owner("")},
             saves("n", 3, 3)}),
     {R"(u1 update {"title":"t3","content":"c3","version":1})", "m1 update " + save(1),
      "a1 update " + save(7), "a2 update " + save(8)}},
    {"AnUnreadableQueuedPayloadIsKeptAndTheSaveQueuesBehindIt",
     joined({{queued("bad", "n", "not json")}, saves("n", 1, 2)}),
     {"bad update not json", R"(u1 update {"title":"t2","content":"c2","version":1})"}},
};

} // namespace

// StoreTest is already a GoogleTest fixture, so the parameter comes in through the interface
// class; TestWithParam would bring in a second Test base.
class QueueFold : public StoreTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(QueueFold, HoldsAtMostOneWaitingUpdatePerLocalNote) {
  const MutationsRepository queue(database());
  // Keeps the objects alive from one step to the next. Erasing one ends the sending but does not
  // remove its row, as nothing is dequeued here.
  std::map<std::string, db::repository::SendingMutation> sending;
  // Goes up with queue steps alone, giving them rising times so that the final order by created_at
  // is the order of the script.
  int second = 0;
  for (const QueueStep &step : GetParam().steps) {
    switch (step.kind) {
    case QueueStep::Kind::queue: {
      char created[40];
      std::snprintf(created, sizeof created, "2020-01-01T00:%02d:%02d+00:00", second / 60,
                    second % 60);
      ++second;
      auto m = make_mutation(step.id, step.note, created, step.operation);
      m.payload = step.payload;
      ASSERT_TRUE(queue.enqueue(m)) << step.id;
      break;
    }
    case QueueStep::Kind::send: {
      auto begun = queue.begin_sending(step.id);
      // The outer check is for the call, the inner one for the row: a missing row is a success
      // without a value.
      ASSERT_TRUE(begun && *begun) << step.id;
      sending.emplace(step.id, std::move(**begun));
      break;
    }
    case QueueStep::Kind::sent:
      sending.erase(step.id);
      break;
    case QueueStep::Kind::owner:
      if (step.id.empty())
        sign_out();
      else
        sign_in(step.id);
      break;
    }
  }
  // Read straight from the table, since the repository would show the active owner's rows alone.
  EXPECT_EQ(raw_column(file(), "SELECT id || ' ' || operation || ' ' || payload FROM "
                               "pending_mutations ORDER BY created_at, rowid"),
            GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueFold, ::testing::ValuesIn(kFoldCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MutationsTest, SendingReadsTheRowAsItStandsAndNothingOnceItIsGone) {
  ASSERT_TRUE(queue().enqueue(make_mutation("u1", "n")));
  // A copy of the row from before the second save, which then folds into the same row and makes
  // this copy out of date.
  const auto read = queue().get_ready()->at(0);
  auto later = make_mutation("u2", "n");
  later.payload = R"({"title":"later","version":2})";
  ASSERT_TRUE(queue().enqueue(later));
  {
    const auto sending = queue().begin_sending(read.id);
    ASSERT_TRUE(sending && *sending);
    auto expected = read;
    // The row keeps version 1 and has gained the later title, so the push sends the current
    // payload and not the one read earlier.
    expected.payload = R"({"version":1,"title":"later"})";
    EXPECT_EQ((*sending)->mutation(), expected);
    ASSERT_TRUE(queue().dequeue(read.id));
  }
  const auto gone = queue().begin_sending(read.id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
}

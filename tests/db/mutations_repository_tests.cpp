#include "test_store.h"

#include "db/repository/mutations_repository.h"
#include "util/clock.h"

using db::repository::MutationsRepository;

class MutationsTest : public StoreTest {
protected:
  MutationsRepository queue() const { return MutationsRepository(database()); }
};

TEST_F(MutationsTest, EnqueueRefusesADuplicateIdAndKeepsTheFirst) {
  auto first = make_mutation("m", "n");
  ASSERT_TRUE(queue().enqueue(first));
  auto second = make_mutation("m", "other");
  auto r = queue().enqueue(second);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to enqueue mutation");
  auto bad = make_mutation("x", "n", "2020-01-01T00:00:00+00:00", "merge");
  EXPECT_EQ(queue().enqueue(bad).error().message(), "Failed to enqueue mutation");
  EXPECT_EQ(*queue().get_ready(), std::vector{first});
}

TEST_F(MutationsTest, GetReadyGivesTenDueOldestFirstAndSkipsFutureOnes) {
  // Inserted out of order; created_at decides.
  for (int i = 11; i >= 0; --i) {
    char created[40];
    std::snprintf(created, sizeof created, "2020-01-01T00:00:%02d+00:00", i);
    ASSERT_TRUE(queue().enqueue(make_mutation("m" + std::to_string(i), "n", created)));
  }
  auto ahead = make_mutation("future", "n", "2019-01-01T00:00:00+00:00");
  ahead.next_attempt_at =
      util::clock::format_rfc3339(std::chrono::system_clock::now() + std::chrono::minutes(1));
  ASSERT_TRUE(queue().enqueue(ahead));
  auto unreadable = make_mutation("never", "n", "2019-01-01T00:00:01+00:00");
  unreadable.next_attempt_at = "soon";
  ASSERT_TRUE(queue().enqueue(unreadable));

  auto batch = queue().get_ready();
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ((*batch)[static_cast<std::size_t>(i)].id, "m" + std::to_string(i));
  EXPECT_EQ(*queue().count_pending(), 14);
  EXPECT_TRUE(*queue().has_pending_for_note("n"));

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
  EXPECT_EQ(queue().get_ready()->size(), 1u);
}

TEST_F(MutationsTest, QueueIsScopedToTheOwnerThatWasActive) {
  ASSERT_TRUE(queue().enqueue(make_mutation("local", "n")));
  sign_in("tid:oid");
  EXPECT_TRUE(queue().get_ready()->empty());
  EXPECT_EQ(*queue().count_pending(), 0);
  EXPECT_FALSE(*queue().has_pending_for_note("n"));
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
  ASSERT_TRUE(queue().update_retry("nobody", 1, "x", "y"));
  ASSERT_TRUE(queue().dequeue("nobody"));
  auto stored = queue().get_ready()->at(0);
  m.retry_count = 3;
  m.last_error = "HTTP 500";
  m.next_attempt_at = "2020-06-01T00:00:00+00:00";
  EXPECT_EQ(stored, m);
}

/*
 * Exercises the runtime's tasks, blocking jobs and network jobs, above all what becomes of them at
 * shutdown. Promises and futures fix the order between threads: a job reports that it has started,
 * and only then does the test queue more work behind it or shut down. The shutdown tests use a
 * single thread of the kind concerned, so one occupied job is enough to keep the next one waiting.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "commands/runtime.h"

namespace {

using commands::Runtime;

TEST(Runtime, BlockingJobGivesItsResultToTheWaitingTask) {
  Runtime runtime(2, 2);
  std::promise<util::Result<int>> answer;
  ASSERT_TRUE(runtime.spawn(
      [&] { answer.set_value(runtime.run_blocking([]() -> util::Result<int> { return 42; })); }));
  const auto result = answer.get_future().get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 42);

  // A blocking job may also be run from a thread outside the runtime, and its own error comes back
  // without the join error prefix.
  const auto failed = runtime.run_blocking([]() -> util::Result<int> { return util::fail("no"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no");
}

TEST(Runtime, JobThatThrowsIsATaskJoinError) {
  Runtime runtime(1, 1);
  const auto result = runtime.run_blocking(
      []() -> util::Result<void> { throw std::runtime_error("disk on fire"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Task join error: task panicked: disk on fire");
}

TEST(Runtime, JobDroppedAtShutdownIsATaskJoinError) {
  Runtime runtime(1, 1);
  std::promise<void> started;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  // Occupies the only blocking thread, so the next job can only wait in the queue.
  std::thread busy([&] {
    (void)runtime.run_blocking([&]() -> util::Result<void> {
      started.set_value();
      release_future.wait();
      return {};
    });
  });
  started.get_future().wait();

  std::promise<util::Result<void>> queued;
  std::thread waiter(
      [&] { queued.set_value(runtime.run_blocking([]() -> util::Result<void> { return {}; })); });
  // Whether the waiter's job is already queued when shutdown begins is left open; both orders must
  // give the same cancelled error.
  std::thread stopper([&] { runtime.shutdown(); });

  // Read before the busy job is released, so the queued job has to be dropped while that job still
  // runs. Releasing first could let the queued job run and succeed.
  const auto result = queued.get_future().get();
  release.set_value();
  stopper.join();
  waiter.join();
  busy.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Task join error: task was cancelled");
  EXPECT_FALSE(runtime.spawn([] {}));
}

TEST(Runtime, QueuedTaskNeverStartsOnceShutdownHasBegun) {
  Runtime runtime(1, 1);
  std::promise<void> started;
  std::promise<void> release;
  std::promise<util::Result<void>> running_result;
  std::atomic<bool> queued_ran{false};
  // The only worker waits in a blocking job, so the next task can only wait
  // in the queue.
  ASSERT_TRUE(runtime.spawn([&] {
    running_result.set_value(runtime.run_blocking([&]() -> util::Result<void> {
      started.set_value();
      release.get_future().wait();
      return {};
    }));
  }));
  started.get_future().wait();
  ASSERT_TRUE(runtime.spawn([&] { queued_ran = true; }));

  std::thread stopper([&] { runtime.shutdown(); });
  // Shutdown has begun once the runtime refuses new tasks; then the running
  // job may end and free the worker.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool refused = false;
  // The deadline turns a runtime that keeps accepting tasks into a failed check instead of an
  // endless loop.
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    refused = !runtime.spawn([] {});
    if (!refused)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Needed however the loop ended: the worker stays in its job until this point.
  release.set_value();
  stopper.join();

  EXPECT_TRUE(refused) << "the runtime kept taking tasks while a job ran";
  EXPECT_TRUE(running_result.get_future().get().has_value());
  EXPECT_FALSE(queued_ran);
}

} // namespace

namespace {

TEST(Runtime, NetworkJobsAreToldToStopAtShutdownAndNoneStartsAfter) {
  auto runtime = std::make_unique<Runtime>(1, 1, 1);
  std::promise<void> waiting;
  std::atomic<bool> stopped{false};
  ASSERT_TRUE(runtime->spawn_network([&](std::stop_token stop) {
    waiting.set_value();
    // Stands for a transfer that only a stop request ends.
    std::mutex mutex;
    // The _any variant is used because its waits accept a stop token, which
    // std::condition_variable does not.
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true, so only a stop request or the 30 seconds end the wait; the next
    // line records which it was.
    wake.wait_for(lock, stop, std::chrono::seconds(30), [] { return false; });
    stopped = stop.stop_requested();
  }));
  ASSERT_EQ(waiting.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::atomic<bool> queued_ran{false};
  ASSERT_TRUE(runtime->spawn_network([&](std::stop_token) { queued_ran = true; }));
  runtime->shutdown();
  // Read with no further wait, so shutdown must not return before the running job has ended.
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(runtime->spawn_network([](std::stop_token) {}));
}

} // namespace

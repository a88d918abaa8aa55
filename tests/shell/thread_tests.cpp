/*
 * Checks that shell::run_on_thread finishes a job on a thread with the given name and stack size,
 * and returns an error when the thread cannot start.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <string>

#include "shell/thread.h"

namespace {

TEST(ContextThread, RunsTheJobOnANamedThreadWithTheAskedStack) {
  std::size_t stack = 0;
  // Linux allows 15 characters plus a terminating null; "norvane-context" uses all 15.
  char name[16] = {};
  bool ran = false;
  auto done = shell::run_on_thread("norvane-context", shell::kContextStackBytes, [&] {
    pthread_attr_t attr;
    // A failed ASSERT leaves only the lambda, so ran stays false and the check below fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    ran = true;
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(ran); // joined before returning
  EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
  EXPECT_EQ(std::string(name), "norvane-context");
}

TEST(ContextThread, ReportsAThreadThatCannotStart) {
  // No system grants a stack this size.
  auto done = shell::run_on_thread("x", std::size_t{1} << 62, [] {});
  ASSERT_FALSE(done.has_value());
  // 2^62 bytes shifted right by 20 gives 2^42, so the message says 4398046511104MiB.
  EXPECT_EQ(done.error().message(), "unable to create thread with " +
                                        std::to_string((std::size_t{1} << 62) >> 20) + "MiB stack");
  EXPECT_EQ(shell::kContextStackBytes, std::size_t{8} * 1024 * 1024);
}

} // namespace

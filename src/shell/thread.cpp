/*
 * Hands a job to a new POSIX thread through a record on the caller's stack, which the join keeps
 * alive until the job is done.
 */
#include "shell/thread.h"

#include <pthread.h>

namespace shell {

namespace {

struct Job {
  std::string name;
  std::function<void()> run;
};

void *thread_main(void *arg) {
  auto *job = static_cast<Job *>(arg);
  // Linux refuses a longer name instead of cutting it, and the thread would keep its old one.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  job->run();
  return nullptr;
}

} // namespace

util::Result<void> run_on_thread(const std::string &name, std::size_t stack_bytes,
                                 std::function<void()> job) {
  const std::string failure =
      "unable to create thread with " + std::to_string(stack_bytes / (1024 * 1024)) + "MiB stack";
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0)
    return util::fail(failure);
  Job state{name, std::move(job)};
  pthread_t thread;
  // A stack size below the system's minimum is rejected and skips the creation; the attributes are
  // destroyed either way.
  const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(&thread, &attr, &thread_main, &state) == 0;
  pthread_attr_destroy(&attr);
  if (!started)
    return util::fail(failure);
  pthread_join(thread, nullptr);
  return {};
}

} // namespace shell

#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "commands/thread_pool.h"
#include "util/error.h"

namespace commands {

// The asynchronous runtime of the host commands: worker threads on which each
// command runs as a task, and a separate pool for blocking store work, so that
// a slow store call never takes a worker from other commands' decoding.
class Runtime {
public:
  // Zero picks a size from the machine's cores.
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 0);
  ~Runtime() { shutdown(); }
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  // Starts a task on the worker threads and returns at once. Returns false
  // (and drops the task unrun) once the runtime is shut down.
  bool spawn(ThreadPool::Job task) { return workers_.post(std::move(task)); }

  // Runs `job` (returning a util::Result) on the blocking pool and waits for
  // it. A job that throws or is dropped unrun gives "Task join error: ...".
  // Called from tasks (or any thread outside the blocking pool): a job that
  // waited on another job could hold every blocking thread.
  template <typename F> auto run_blocking(F job) -> std::invoke_result_t<F &> {
    using R = std::invoke_result_t<F &>;
    std::packaged_task<R()> task(std::move(job));
    auto result = task.get_future();
    blocking_.post([task = std::move(task)]() mutable { task(); });
    try {
      return result.get();
    } catch (...) {
      return std::unexpected(join_error(std::current_exception()));
    }
  }

  // Drops queued tasks and jobs (their callers see a cancellation), waits
  // for running ones and joins every thread. No queued task starts once
  // shutdown has begun, not even on a worker that a running task frees.
  // Idempotent.
  void shutdown();

  // The error for a blocking job that ended without a result.
  [[nodiscard]] static util::Error join_error(std::exception_ptr failure);

private:
  ThreadPool blocking_;
  ThreadPool workers_;
};

} // namespace commands

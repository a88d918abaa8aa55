#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>

#include "commands/thread_pool.h"
#include "util/error.h"

namespace commands {

// The asynchronous runtime of the host commands: worker threads on which each
// command runs as a task, a separate pool for blocking store work, so that
// a slow store call never takes a worker from other commands' decoding, and a
// pool for waits on the network (a sync cycle, a recording download), so that
// a slow service holds neither workers nor store threads.
class Runtime {
public:
  // Zero picks a size from the machine's cores (the network pool: four).
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 0,
                   std::size_t network_threads = 0);
  ~Runtime() { shutdown(); }
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  // Starts a task on the worker threads and returns at once. Returns false
  // (and drops the task unrun) once the runtime is shut down.
  bool spawn(ThreadPool::Job task) { return workers_.post(std::move(task)); }

  // A job that waits on the network. Its token is requested when the runtime
  // shuts down, so that its transfers end and shutdown need not wait them out.
  using NetworkJob = std::move_only_function<void(std::stop_token)>;

  // Starts `job` on the network pool and returns at once; false (and the job
  // dropped unrun) once the runtime is shut down.
  bool spawn_network(NetworkJob job);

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
  std::stop_source network_stop_;
  ThreadPool network_;
  ThreadPool blocking_;
  ThreadPool workers_;
};

} // namespace commands

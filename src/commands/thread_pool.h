#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace commands {

// A fixed set of threads taking jobs in arrival order.
class ThreadPool {
public:
  using Job = std::move_only_function<void()>;

  explicit ThreadPool(std::size_t threads);
  ~ThreadPool() { shutdown(); }
  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  // Queues a job. After shutdown the job is destroyed unrun and false is
  // returned, exactly like a queued job that shutdown drops.
  bool post(Job job);

  // Drops every queued job, lets running ones finish and joins the threads.
  // Idempotent.
  void shutdown() {
    stop();
    join();
  }

  // The two halves of shutdown: takes no job any more and drops the queued
  // ones; then waits for the running ones and joins the threads.
  void stop();
  void join();

private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

} // namespace commands

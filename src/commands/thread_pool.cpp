/*
 * Worker threads take jobs from one queue guarded by a mutex. Stopping sets a flag that each
 * thread checks before the queue, so jobs still queued are dropped, and joining then waits for the
 * running ones.
 */
#include "commands/thread_pool.h"

#include "util/log.h"

namespace commands {

ThreadPool::ThreadPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this] { run(); });
}

bool ThreadPool::post(Job job) {
  {
    // Flag and queue change under one lock, so a job is either queued before stop empties the
    // queue or refused.
    std::lock_guard guard(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(job));
      wake_.notify_one();
      return true;
    }
  }
  // Destroyed outside the lock: a job's captures may post again.
  Job dropped = std::move(job);
  return false;
}

void ThreadPool::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // Destroyed outside the lock: a job's captures may post again.
  dropped.clear();
}

void ThreadPool::join() {
  for (auto &t : threads_) {
    // A thread can't join itself, so a job that gets here on its own pool has its thread detached.
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
  }
}

void ThreadPool::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock guard(mutex_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception leaving the thread's function would end the whole process.
    try {
      job();
    } catch (const std::exception &e) {
      util::log::get("runtime")->error("A job escaped with an exception: {}", e.what());
    } catch (...) {
      util::log::get("runtime")->error("A job escaped with an unknown exception");
    }
  }
}

} // namespace commands

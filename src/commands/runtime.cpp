#include "commands/runtime.h"

#include <algorithm>

namespace commands {
namespace {

std::size_t cores() { return std::max(2u, std::thread::hardware_concurrency()); }

} // namespace

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads,
                 std::size_t network_threads)
    : network_(network_threads != 0 ? network_threads : 4),
      blocking_(blocking_threads != 0 ? blocking_threads : std::max<std::size_t>(4, cores())),
      workers_(worker_threads != 0 ? worker_threads : std::max<std::size_t>(4, cores())) {}

void Runtime::shutdown() {
  // Both queues are emptied before anything is waited for, so that a worker
  // freed while running jobs finish finds no task left to start. The dropped
  // jobs' tasks return with a cancellation, and the workers can join.
  // Network jobs are told to stop first: their waits end early, and a job
  // that waits on the store then finds its job dropped like any other.
  workers_.stop();
  network_.stop();
  network_stop_.request_stop();
  blocking_.stop();
  blocking_.join();
  network_.join();
  workers_.join();
}

bool Runtime::spawn_network(NetworkJob job) {
  return network_.post(
      [job = std::move(job), stop = network_stop_.get_token()]() mutable { job(stop); });
}

util::Error Runtime::join_error(std::exception_ptr failure) {
  std::string description;
  try {
    std::rethrow_exception(failure);
  } catch (const std::future_error &e) {
    description = e.code() == std::future_errc::broken_promise
                      ? "task was cancelled"
                      : std::string("task failed: ") + e.what();
  } catch (const std::exception &e) {
    description = std::string("task panicked: ") + e.what();
  } catch (...) {
    description = "task panicked with an unknown exception";
  }
  return util::Error("Task join error: " + description);
}

} // namespace commands

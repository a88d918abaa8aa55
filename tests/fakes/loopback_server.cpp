#include "loopback_server.h"

#include <httplib.h>

#include <stdexcept>

namespace fakes {

LoopbackServer::LoopbackServer(std::string name, std::mutex &state)
    : name_(std::move(name)), state_(state), server_(std::make_unique<httplib::Server>()) {
  // Without it a small reply waits for the client's delayed ACK (tens of
  // milliseconds), and that wait, not the client, is what gets measured.
  server_->set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0)
    throw std::runtime_error(name_ + ": cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The server library has no readiness wait; poll, with a bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error(name_ + ": did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void LoopbackServer::stop() {
  {
    std::lock_guard lock(state_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable())
    thread_.join();
}

void LoopbackServer::pause(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds delay) {
  stop_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

} // namespace fakes

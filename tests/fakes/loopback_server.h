#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace fakes {

// An HTTP server on 127.0.0.1 that serves on a thread of its own. A handler
// that must stall waits through `pause`, which the stop cuts short, so that
// no fake outlives its test waiting.
class LoopbackServer {
public:
  // `name` heads the start-up errors; `state` is the lock of the fake's own
  // state, the one its handlers hold when they pause.
  LoopbackServer(std::string name, std::mutex &state);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;

  [[nodiscard]] httplib::Server &http() { return *server_; }
  [[nodiscard]] int port() const { return port_; }

  // Binds a free port of 127.0.0.1 and serves on it; throws when it cannot,
  // or when the server is not up within 5 seconds. Call once the routes are
  // in place.
  void start();
  // Wakes every pause, stops serving and waits for the server's thread.
  void stop();
  // Lets `lock` (on `state`) go for `delay`, or until the stop.
  void pause(std::unique_lock<std::mutex> &lock, std::chrono::milliseconds delay);

private:
  std::string name_;
  std::mutex &state_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::condition_variable stop_cv_;
  bool stopping_ = false; // guarded by `state_`
};

} // namespace fakes

#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace loopback_test {

// A plain TCP client on 127.0.0.1, playing the browser.
class Client {
public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    timeval tv{5, 0}; // no read in these tests may wait for ever
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;
  [[nodiscard]] bool connected() const { return connected_; }
  void send(std::string_view data) const {
    ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(data.size()));
  }
  void close() { ::close(std::exchange(fd_, -1)); }
  void shutdown_sending() const { ::shutdown(fd_, SHUT_WR); }
  // True when the listener has sent something, or closed, within `limit`.
  [[nodiscard]] bool answered_within(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
  }
  // Everything the listener sends until it closes (or five seconds pass).
  [[nodiscard]] std::string reply() const {
    std::string out;
    char buf[1024];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0)
        return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

private:
  int fd_ = -1;
  bool connected_ = false;
};

} // namespace loopback_test

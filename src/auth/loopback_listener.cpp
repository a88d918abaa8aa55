#include "auth/loopback_listener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "auth/url_encoding.h"
#include "util/utf8.h"

namespace auth::loopback {

struct CallbackListener::Canceller::Wake {
  int fd = -1;
  // Guards `port_open`, which turns false once the listening socket is closed.
  std::mutex mutex;
  std::condition_variable port_closed;
  bool port_open = true;
  explicit Wake(int f) : fd(f) {}
  ~Wake() {
    if (fd >= 0)
      ::close(fd);
  }
  Wake(const Wake &) = delete;
  Wake &operator=(const Wake &) = delete;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t max_request_line = 8192;
constexpr auto request_line_limit = std::chrono::seconds(10);
// After the reply, the rest of the request is read and dropped for a moment,
// so that closing does not reset the connection before the browser has the page.
constexpr auto drain_limit = std::chrono::seconds(1);
// Connections served at once. Further ones wait in the listen queue until a
// place is free: one that is already served is never dropped for a newcomer,
// since it may hold the redirect.
constexpr std::size_t max_connections = 32;

constexpr std::string_view not_found_reply = "HTTP/1.1 404 Not Found\r\n"
                                             "Content-Type: text/plain; charset=utf-8\r\n"
                                             "Content-Length: 9\r\n"
                                             "Connection: close\r\n"
                                             "\r\n"
                                             "Not Found";

std::string os_error(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return; // the browser went away; nothing more to do for it
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The path of an http URL: what follows the authority, up to the query or
// fragment; "/" when empty. Nothing when `text` is not an absolute URL.
std::optional<std::string_view> absolute_url_path(std::string_view text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0 ||
      text.substr(0, scheme_end).find_first_of("/?#") != std::string_view::npos)
    return std::nullopt;
  auto rest = text.substr(scheme_end + 3);
  const auto path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos)
    return "/";
  rest.remove_prefix(path_start);
  const auto path = rest.substr(0, rest.find_first_of("?#"));
  return path.empty() ? std::string_view("/") : path;
}

struct Target {
  std::string_view path;
  std::string_view query;
};

// The request target in origin form ("/path?query") or absolute form.
std::optional<Target> split_target(std::string_view target) {
  target = target.substr(0, target.find('#'));
  std::string_view path;
  if (target.starts_with('/')) {
    path = target.substr(0, target.find('?'));
  } else {
    const auto p = absolute_url_path(target);
    if (!p)
      return std::nullopt;
    path = *p;
  }
  const auto q = target.find('?');
  return Target{path, q == std::string_view::npos ? std::string_view{} : target.substr(q + 1)};
}

// The second word of the first line, split at runs of white space.
std::optional<std::string> request_target(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size() && words.size() < 2) {
    const auto start = line.find_first_not_of(" \t\r\f\v", pos);
    if (start == std::string_view::npos)
      break;
    const auto end = line.find_first_of(" \t\r\f\v", start);
    words.push_back(line.substr(start, end - start));
    pos = end == std::string_view::npos ? line.size() : end;
  }
  if (words.size() < 2)
    return std::nullopt;
  return std::string(words[1]);
}

// Compares without stopping at the first difference, so that timing does
// not reveal how much of a guessed state was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

struct Connection {
  int fd = -1;
  std::string received;
  Clock::time_point deadline;
  bool draining = false; // answered; reading the rest until the peer closes
};

// What one complete request line asks for.
struct Verdict {
  bool is_callback = false;
  util::Result<std::string> outcome = util::fail("");
  std::string_view page;
};

Verdict judge(std::string_view raw_line, std::string_view redirect_path, std::string_view state) {
  const auto line = util::utf8::decode_lossy(raw_line);
  const auto target = request_target(line);
  if (!target)
    return {};
  const auto parts = split_target(*target);
  if (!parts || parts->path != redirect_path)
    return {};

  const auto pairs = url::parse_query(parts->query);
  const auto value = [&](std::string_view name) -> std::optional<std::string> {
    auto v = url::first_value(pairs, name);
    if (v)
      *v = util::utf8::decode_lossy(*v);
    return v;
  };
  // Without the flow's state the request is not this sign-in's redirect:
  // a stale tab or another program must not end the wait.
  const auto got_state = value("state");
  if (!got_state || !same_secret(*got_state, state))
    return {};
  if (const auto error = value("error"))
    return {true, util::fail("Microsoft sign-in failed: " + *error), failure_page};
  auto code = value("code");
  if (!code)
    return {true, util::fail("Authorization code missing from callback"), failure_page};
  return {true, std::move(*code), success_page};
}

// Reads and drops what the peer still sends, until it closes or the moment passes.
void drain_then_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + drain_limit;
  char scratch[4096];
  std::size_t dropped = 0;
  while (dropped < 65536) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0)
      break;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      break;
    const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      break;
    dropped += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

} // namespace

std::string page_reply(std::string_view page) {
  std::string out = "HTTP/1.1 200 OK\r\n"
                    "Content-Type: text/html; charset=utf-8\r\n"
                    "Content-Length: ";
  out += std::to_string(page.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += page;
  return out;
}

util::Result<CallbackListener> CallbackListener::bind(std::uint16_t port) {
  const auto failure = [port](int error) {
    return util::fail("Cannot listen for OAuth callback on port " + std::to_string(port) + ": " +
                      os_error(error));
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return failure(errno);
  const int on = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 128) != 0) {
    const int error = errno;
    ::close(fd);
    return failure(error);
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int error = errno;
    ::close(fd);
    return failure(error);
  }
  return CallbackListener(fd, std::make_shared<Canceller::Wake>(wake));
}

CallbackListener::CallbackListener(int fd, std::shared_ptr<Canceller::Wake> wake)
    : fd_(fd), wake_(std::move(wake)) {}

CallbackListener::CallbackListener(CallbackListener &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), wake_(other.wake_) {}

CallbackListener &CallbackListener::operator=(CallbackListener &&other) noexcept {
  if (this != &other) {
    close_socket();
    fd_ = std::exchange(other.fd_, -1);
    wake_ = other.wake_;
  }
  return *this;
}

CallbackListener::~CallbackListener() { close_socket(); }

void CallbackListener::close_socket() {
  if (fd_ < 0)
    return;
  ::close(std::exchange(fd_, -1));
  {
    std::lock_guard guard(wake_->mutex);
    wake_->port_open = false;
  }
  wake_->port_closed.notify_all();
}

std::uint16_t CallbackListener::port() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    return 0;
  return ntohs(addr.sin_port);
}

CallbackListener::Canceller CallbackListener::canceller() const { return Canceller(wake_); }

void CallbackListener::Canceller::cancel() const {
  if (!wake_)
    return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_->fd, &one, sizeof one);
}

bool CallbackListener::Canceller::cancel_and_wait(std::chrono::milliseconds limit) const {
  if (!wake_)
    return true;
  cancel();
  std::unique_lock lock(wake_->mutex);
  return wake_->port_closed.wait_for(lock, limit, [this] { return !wake_->port_open; });
}

util::Result<std::string> CallbackListener::wait_for_code(std::string_view redirect_url,
                                                          std::string_view state) {
  if (fd_ < 0)
    return util::fail("OAuth callback failed: the listener is closed");
  const auto redirect_path = absolute_url_path(redirect_url).value_or("/");

  std::vector<Connection> connections;
  // Whatever ends the wait, the connections still open and the port close.
  struct Closer {
    CallbackListener &self;
    std::vector<Connection> &connections;
    ~Closer() {
      for (auto &c : connections)
        ::close(c.fd);
      self.close_socket();
    }
  } closer{*this, connections};

  const auto refuse = [](Connection &c) {
    send_all(c.fd, not_found_reply);
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    c.received.clear();
    c.deadline = Clock::now() + drain_limit;
  };

  while (true) {
    std::vector<pollfd> fds;
    fds.push_back({wake_->fd, POLLIN, 0});
    // With every place taken the listener is left out of the poll, so that
    // new connections stay queued in the kernel.
    fds.push_back({connections.size() < max_connections ? fd_ : -1, POLLIN, 0});
    auto next_deadline = Clock::time_point::max();
    for (const auto &c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      next_deadline = std::min(next_deadline, c.deadline);
    }
    int timeout_ms = -1;
    if (next_deadline != Clock::time_point::max()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(next_deadline - Clock::now()).count();
      timeout_ms = static_cast<int>(std::max<long long>(0, left));
    }

    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      return util::fail("OAuth callback failed: " + os_error(errno));
    }
    if (fds[0].revents != 0)
      return util::fail("Sign-in was cancelled");

    // Requests first, then the connections whose time is up, then new ones.
    std::vector<bool> done(connections.size(), false);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (fds[i + 2].revents == 0)
        continue;
      auto &c = connections[i];
      char buf[4096];
      const std::size_t room =
          c.draining ? sizeof buf : std::min(sizeof buf, max_request_line - c.received.size());
      const ssize_t n = ::recv(c.fd, buf, room, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (c.draining) {
        if (n <= 0)
          done[i] = true;
        continue;
      }
      if (n < 0) {
        done[i] = true; // reset by the peer: nobody to answer
        continue;
      }
      c.received.append(buf, static_cast<std::size_t>(n));
      const auto lf = c.received.find('\n');
      const bool ended = n == 0;
      if (lf == std::string::npos && !ended && c.received.size() < max_request_line)
        continue; // the request line is still on its way

      auto line = std::string_view(c.received).substr(0, lf);
      if (line.ends_with('\r'))
        line.remove_suffix(1);
      auto verdict = judge(lf == std::string::npos && !ended ? std::string_view{} : line,
                           redirect_path, state);
      if (!verdict.is_callback) {
        refuse(c);
        continue;
      }
      send_all(c.fd, page_reply(verdict.page));
      const int fd = std::exchange(c.fd, -1);
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      drain_then_close(fd);
      return std::move(verdict.outcome);
    }

    const auto now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (done[i] || now < connections[i].deadline)
        continue;
      if (connections[i].draining)
        done[i] = true;
      else
        refuse(connections[i]);
    }
    for (std::size_t i = connections.size(); i-- > 0;) {
      if (done[i]) {
        ::close(connections[i].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }

    if (fds[1].revents != 0) {
      while (connections.size() < max_connections) {
        const int cfd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (cfd < 0) {
          if (errno == EINTR || errno == ECONNABORTED)
            continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
          return util::fail("OAuth callback failed: " + os_error(errno));
        }
        connections.push_back({cfd, {}, Clock::now() + request_line_limit, false});
      }
    }
  }
}

} // namespace auth::loopback

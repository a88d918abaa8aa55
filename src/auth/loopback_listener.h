#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace auth::loopback {

inline constexpr std::string_view success_page =
    "<h2>Norvane is connected.</h2><p>You can close this window.</p>";
inline constexpr std::string_view failure_page =
    "<h2>Norvane could not sign in.</h2><p>Return to the app and try again.</p>";

// The four lines, an empty line and the page.
[[nodiscard]] std::string page_reply(std::string_view page);

// The listener for the browser's redirect at the end of a sign-in, on the
// IPv4 loopback address. It serves one flow: the first request for the
// redirect path that carries the flow's state ends the wait; every other
// connection (a browser's speculative connection, an icon request, a stale
// tab of an earlier sign-in, another local program) is answered 404 and the
// wait goes on, so that nothing but the provider's redirect can end a
// sign-in in progress.
class CallbackListener {
public:
  // Binds 127.0.0.1:`port` (address reuse on, a queue of 128); port 0 picks a
  // free one. Failure: "Cannot listen for OAuth callback on port {port}: {e}",
  // also when another listener (an earlier flow) holds the port.
  [[nodiscard]] static util::Result<CallbackListener> bind(std::uint16_t port);

  CallbackListener(CallbackListener &&) noexcept;
  CallbackListener &operator=(CallbackListener &&) noexcept;
  ~CallbackListener(); // closes the port
  CallbackListener(const CallbackListener &) = delete;
  CallbackListener &operator=(const CallbackListener &) = delete;

  [[nodiscard]] std::uint16_t port() const;

  // Blocks, with no time limit, until the redirect for the path of
  // `redirect_url` carrying `state` arrives, answers it with the success or
  // the failure page, and closes the port. Yields the code, or fails with
  // "Microsoft sign-in failed: {error}", "Authorization code missing from
  // callback" (the failure page is sent for these two), "OAuth callback
  // failed: {e}" or "Sign-in was cancelled". A connection has 10 seconds to
  // send its request line. At most 32 connections are served at once; more
  // wait in the listen queue, and none is dropped to make room. The redirect
  // URL is the configured one as the URL rules write it.
  [[nodiscard]] util::Result<std::string> wait_for_code(std::string_view redirect_url,
                                                        std::string_view state);

  // Ends a wait in progress (from any thread) and every later one with
  // "Sign-in was cancelled". A Canceller stays usable after the listener has
  // been moved or closed.
  class Canceller {
  public:
    void cancel() const;
    // Cancels, then waits up to `limit` until the listener has closed its
    // port (at once when it is closed already); true when it has.
    [[nodiscard]] bool cancel_and_wait(std::chrono::milliseconds limit) const;
    // The same listener's.
    bool operator==(const Canceller &) const = default;

  private:
    friend class CallbackListener;
    struct Wake;
    explicit Canceller(std::shared_ptr<Wake> wake) : wake_(std::move(wake)) {}
    std::shared_ptr<Wake> wake_;
  };
  [[nodiscard]] Canceller canceller() const;
  void cancel() const { canceller().cancel(); }

private:
  CallbackListener(int fd, std::shared_ptr<Canceller::Wake> wake);
  void close_socket();

  int fd_ = -1;
  std::shared_ptr<Canceller::Wake> wake_;
};

} // namespace auth::loopback

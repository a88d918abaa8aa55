#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <future>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "auth/loopback_listener.h"
#include "loopback_client.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using auth::loopback::CallbackListener;
using loopback_test::Client;

constexpr const char *state = "flow-state_1";

std::string request(std::string_view target) {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

const std::string not_found_prefix = "HTTP/1.1 404 Not Found\r\n";

// A listener on a free port, waiting on its own thread; every wait is bounded.
class ListenerTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto bound = CallbackListener::bind(0);
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    port = bound->port();
    listener.emplace(std::move(*bound));
    redirect_url = "http://localhost:" + std::to_string(port) + "/auth/callback";
  }
  void start() {
    outcome = std::async(std::launch::async,
                         [this] { return listener->wait_for_code(redirect_url, state); });
  }
  util::Result<std::string> finish() {
    if (outcome.wait_for(10s) != std::future_status::ready) {
      listener->cancel();
      ADD_FAILURE() << "the listener did not finish";
    }
    return outcome.get();
  }
  void TearDown() override {
    if (outcome.valid()) {
      listener->cancel();
      outcome.wait();
    }
  }

  std::optional<CallbackListener> listener;
  std::uint16_t port = 0;
  std::string redirect_url;
  std::future<util::Result<std::string>> outcome;
};

TEST_F(ListenerTest, RedirectsWithTheFlowsStateEndTheWait) {
  const std::string s = std::string("state=") + state;
  struct Case {
    std::string target;
    std::string_view page;
    util::Result<std::string> expected;
  } cases[] = {
      {"/auth/callback?session_state=x&code=abc&" + s, auth::loopback::success_page, "abc"},
      {"/auth/callback?" + s + "&code=a%2Bb+c%20d&code=second", auth::loopback::success_page,
       "a+b c d"},
      {"/auth/callback?" + s + "&%63ode=decoded", auth::loopback::success_page, "decoded"},
      {"/auth/callback?" + s + "&code=", auth::loopback::success_page, ""},
      {"http://localhost:1/auth/callback?code=abs&" + s, auth::loopback::success_page, "abs"},
      {"/auth/callback?code=x&" + s + "#frag", auth::loopback::success_page, "x"},
      {"/auth/callback?error=access_denied&error_description=User+cancelled&" + s,
       auth::loopback::failure_page, util::fail("Microsoft sign-in failed: access_denied")},
      {"/auth/callback?code=abc&error=server%20error&" + s, auth::loopback::failure_page,
       util::fail("Microsoft sign-in failed: server error")},
      {"/auth/callback?error=%FF&" + s, auth::loopback::failure_page,
       util::fail("Microsoft sign-in failed: \xef\xbf\xbd")},
      {"/auth/callback?" + s, auth::loopback::failure_page,
       util::fail("Authorization code missing from callback")},
      {"/auth/callback?Code=abc&" + s, auth::loopback::failure_page,
       util::fail("Authorization code missing from callback")},
  };
  for (const auto &c : cases) {
    SetUp();
    start();
    Client browser(port);
    ASSERT_TRUE(browser.connected());
    browser.send(request(c.target));
    EXPECT_EQ(browser.reply(), auth::loopback::page_reply(c.page)) << c.target;
    browser.close();
    const auto got = finish();
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.target;
    if (got)
      EXPECT_EQ(*got, *c.expected) << c.target;
    else
      EXPECT_EQ(got.error().message(), c.expected.error().message()) << c.target;
    // The port is closed once the wait has ended.
    EXPECT_FALSE(Client(port).connected()) << c.target;
  }
}

TEST_F(ListenerTest, ReplyIsTheStatusLineThreeHeadersAndThePage) {
  EXPECT_EQ(auth::loopback::page_reply(auth::loopback::success_page),
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: 63\r\n"
            "Connection: close\r\n"
            "\r\n"
            "<h2>Norvane is connected.</h2><p>You can close this window.</p>");
  EXPECT_EQ(auth::loopback::failure_page.size(), 74u);
}

TEST_F(ListenerTest, OtherConnectionsGet404AndTheFlowGoesOn) {
  start();
  const std::string flow_state(state);
  const std::string others[] = {
      // Redirects without this flow's state: a stale tab of an earlier
      // sign-in, or another program guessing.
      request("/auth/callback?code=abc&state=another"),
      request("/auth/callback?error=access_denied&state=another"),
      request("/auth/callback?code=abc"),
      request("/auth/callback?error=access_denied"),
      request("/auth/callback"),
      request("/auth/callback?code=abc&state="),
      request("/auth/callback?code=abc&state=" + flow_state.substr(0, flow_state.size() - 1)),
      request("/auth/callback?code=abc&state=" + flow_state + "x"),
      request("/auth/callback?code=abc&State=" + flow_state),
      request("/auth/callback?code=abc&state=another&state=" + flow_state), // the first counts
      request("/favicon.ico"),
      request("/other/path?code=stolen&state=" + std::string(state)),
      request("/auth/callback/extra?code=x&state=" + std::string(state)),
      "GET\r\n\r\n",
      "\r\n",
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 junk\n"s,
      std::string(9000, 'A'),
  };
  for (const auto &other : others) {
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send(other);
    EXPECT_TRUE(c.reply().starts_with(not_found_prefix))
        << ::testing::PrintToString(other.substr(0, 40));
  }
  {
    Client empty(port); // connects and closes without a word
    ASSERT_TRUE(empty.connected());
    empty.close();
  }
  Client idle(port); // a speculative connection that stays open and silent

  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send(request("/auth/callback?code=real&state=" + std::string(state)));
  EXPECT_EQ(browser.reply(), auth::loopback::page_reply(auth::loopback::success_page));
  browser.close();
  const auto got = finish();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "real");
}

TEST_F(ListenerTest, IdleConnectionsRightBehindTheRedirectDoNotCrowdItOut) {
  // The redirect arrives, and at once a burst of connections that never
  // send a word: queued before the wait begins, and while it runs.
  for (const bool waiting_first : {false, true}) {
    SetUp();
    if (waiting_first)
      start();
    Client browser(port);
    ASSERT_TRUE(browser.connected());
    browser.send(request("/auth/callback?code=crowded&state=" + std::string(state)));
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 100; ++i) {
      idle.push_back(std::make_unique<Client>(port));
      ASSERT_TRUE(idle.back()->connected()) << i;
    }
    if (!waiting_first)
      start();
    EXPECT_EQ(browser.reply(), auth::loopback::page_reply(auth::loopback::success_page))
        << waiting_first;
    browser.close();
    const auto got = finish();
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, "crowded");
  }
}

TEST_F(ListenerTest, WithEveryPlaceTakenTheRedirectWaitsForOneAndIsThenServed) {
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 32; ++i)
    silent.push_back(std::make_unique<Client>(port));
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send(request("/auth/callback?code=queued&state=" + std::string(state)));
  start();
  // None of the 32 gives way to the newcomer ...
  EXPECT_FALSE(browser.answered_within(300ms));
  for (const auto &c : silent)
    EXPECT_FALSE(c->answered_within(0ms));
  // ... which is served once they have gone.
  silent.clear();
  EXPECT_EQ(browser.reply(), auth::loopback::page_reply(auth::loopback::success_page));
  browser.close();
  EXPECT_EQ(finish().value(), "queued");
}

TEST_F(ListenerTest, RequestLineArrivingInPiecesIsReadToItsEnd) {
  start();
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  const std::string line = "GET /auth/callback?code=pieces&state=" + std::string(state) +
                           " HTTP/1.1\r\nHost: localhost\r\n\r\n";
  for (std::size_t i = 0; i < line.size(); i += 7) {
    browser.send(line.substr(i, 7));
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(browser.reply(), auth::loopback::page_reply(auth::loopback::success_page));
  browser.close();
  const auto got = finish();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "pieces");
}

TEST_F(ListenerTest, ALongRequestNeedsOnlyItsRequestLine) {
  start();
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send("GET /auth/callback?code=long&state=" + std::string(state) +
               " HTTP/1.1\r\nCookie: " + std::string(20000, 'c') + "\r\n\r\n");
  EXPECT_EQ(browser.reply(), auth::loopback::page_reply(auth::loopback::success_page));
  browser.close();
  EXPECT_EQ(finish().value(), "long");
}

TEST_F(ListenerTest, ALineEndedByTheClosingOfTheSendingSideCounts) {
  start();
  Client browser(port);
  ASSERT_TRUE(browser.connected());
  browser.send("GET /auth/callback?code=eof&state=" + std::string(state));
  browser.shutdown_sending();
  EXPECT_EQ(browser.reply(), auth::loopback::page_reply(auth::loopback::success_page));
  browser.close();
  EXPECT_EQ(finish().value(), "eof");
}

TEST_F(ListenerTest, SecondBindWhileAFlowHoldsThePortFails) {
  const auto second = CallbackListener::bind(port);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "Cannot listen for OAuth callback on port " +
                                          std::to_string(port) +
                                          ": Address already in use (os error 98)");
  // The first flow is untouched and still completes.
  start();
  Client browser(port);
  browser.send(request("/auth/callback?code=first&state=" + std::string(state)));
  EXPECT_EQ(browser.reply(), auth::loopback::page_reply(auth::loopback::success_page));
  browser.close();
  EXPECT_EQ(finish().value(), "first");
  // Once it has ended, the port can be bound again at once.
  EXPECT_TRUE(CallbackListener::bind(port).has_value());
}

TEST_F(ListenerTest, DroppedListenerFreesThePortAndCancelEndsAWait) {
  listener.reset();
  EXPECT_FALSE(Client(port).connected());
  EXPECT_TRUE(CallbackListener::bind(port).has_value());

  SetUp();
  const auto canceller = listener->canceller();
  start();
  Client idle(port);
  canceller.cancel();
  const auto got = finish();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Sign-in was cancelled");
  EXPECT_FALSE(Client(port).connected());
}

TEST_F(ListenerTest, CancelAndWaitReturnsOnceThePortIsFree) {
  // A wait in progress ends, and the port can be bound at once.
  const auto canceller = listener->canceller();
  start();
  Client idle(port); // the browser opened a connection and went no further
  ASSERT_TRUE(idle.connected());
  EXPECT_TRUE(canceller.cancel_and_wait(5s));
  EXPECT_TRUE(CallbackListener::bind(port).has_value());
  EXPECT_EQ(finish().error().message(), "Sign-in was cancelled");
  // Closed already: nothing to wait for.
  EXPECT_TRUE(canceller.cancel_and_wait(0ms));

  // A listener whose wait has not begun keeps its port until the wait comes
  // and ends at once.
  SetUp();
  const auto later = listener->canceller();
  EXPECT_FALSE(later.cancel_and_wait(50ms));
  EXPECT_FALSE(CallbackListener::bind(port).has_value());
  start();
  EXPECT_EQ(finish().error().message(), "Sign-in was cancelled");
  EXPECT_TRUE(later.cancel_and_wait(0ms));
  EXPECT_TRUE(CallbackListener::bind(port).has_value());
}

} // namespace

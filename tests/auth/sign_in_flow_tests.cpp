/*
 * Joins authorization request, loopback listener and token client into one in-process sign-in. The
 * listener's port is bound first, since the redirect address in the config has to name it before a
 * request is built. wait_for_code blocks, so it runs through std::async while the test thread
 * plays the browser, and the future is collected through wait(), which can end a stuck listener.
 * The request's state decides whether a redirect belongs to the waiting flow, and its verifier is
 * what the returned code is later exchanged with.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <httplib.h>
#include <memory>
#include <vector>

#include "auth/authorization.h"
#include "auth/loopback_listener.h"
#include "auth/token_client.h"
#include "fake_identity_provider.h"
#include "loopback_client.h"

namespace {

using namespace std::chrono_literals;

// The whole sign-in against the fake provider: the test plays the browser,
// opening the authorisation address and following its redirect to the
// loopback listener.
class SignInFlowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so parallel runs do not collide; listener->port()
    // tells which one it was.
    auto bound = auth::loopback::CallbackListener::bind(0);
    ASSERT_TRUE(bound.has_value()) << bound.error().message();
    listener.emplace(std::move(*bound));
    config = auth::AuthConfig{
        .client_id = "client-1",
        .tenant_id = "common",
        .authority = idp.authority(),
        .redirect_uri = "http://localhost:" + std::to_string(listener->port()) + "/auth/callback",
        .scopes = {"openid", "profile", "email", "offline_access", "api://notes/Notes.ReadWrite"},
    };
  }

  // Opens `url` at the fake provider; gives the target on the listener of
  // the redirect that it answers.
  std::string redirect_target(const std::string &url) {
    const auto path = url.substr(("http://127.0.0.1:" + std::to_string(idp.port())).size());
    httplib::Client provider("127.0.0.1", idp.port());
    provider.set_read_timeout(5, 0);
    const auto to_provider = provider.Get(path);
    EXPECT_TRUE(to_provider);
    // EXPECT_TRUE records the failure but goes on, so this return keeps the null result from being
    // dereferenced. The empty string tells callers that there is no target.
    if (!to_provider)
      return {};
    EXPECT_EQ(to_provider->status, 302);
    const auto location = to_provider->get_header_value("Location");
    const auto prefix = "http://localhost:" + std::to_string(listener->port());
    EXPECT_TRUE(location.starts_with(prefix + "/auth/callback?")) << location;
    // Path and query stay, from /auth/callback? onward, ready to be sent to the listener's port.
    return location.substr(prefix.size());
  }

  // Opens `url` at the fake provider and follows the one redirect that it
  // answers to the listener; returns the listener's page.
  std::string browse(const std::string &url) {
    const auto target = redirect_target(url);
    if (target.empty())
      return {};
    httplib::Client back("127.0.0.1", listener->port());
    back.set_read_timeout(5, 0);
    const auto page = back.Get(target);
    return page ? page->body : std::string("no reply");
  }

  // Collects the listener's result without letting a stuck one hang the run. After 10 s it cancels
  // the listener first, because get() would otherwise block on a thread that is still waiting.
  util::Result<std::string> wait(std::future<util::Result<std::string>> &f) {
    if (f.wait_for(10s) != std::future_status::ready) {
      listener->cancel();
      ADD_FAILURE() << "the listener did not finish";
    }
    return f.get();
  }

  fakes::FakeIdentityProvider idp;
  // Optional because a listener comes only from bind(), which can fail and runs in SetUp, after
  // the members are constructed.
  std::optional<auth::loopback::CallbackListener> listener;
  auth::AuthConfig config;
};

TEST_F(SignInFlowTest, BrowserRedirectGivesTheCodeThatTheVerifierExchanges) {
  const auto request = auth::new_authorization_request(config);
  auto code = std::async(std::launch::async, [&] {
    return listener->wait_for_code(config.redirect_uri, request.state);
  });
  EXPECT_EQ(browse(request.url), auth::loopback::success_page);
  const auto got = wait(code);
  ASSERT_TRUE(got.has_value()) << got.error().message();

  // The fake bound the code to the challenge sent in request.url, so the exchange needs the
  // verifier of that same request.
  const auto reply = auth::token_client::exchange_code(config, *got, request.verifier.verifier);
  ASSERT_TRUE(reply.has_value()) << reply.error().describe();
  const auto sign_in = auth::token_client::sign_in_from(*reply, auth::token_client::unix_now());
  ASSERT_TRUE(sign_in.has_value()) << sign_in.error().describe();
  EXPECT_EQ(auth::identity_key(sign_in->identity), "tenant-1:object-1");
  EXPECT_EQ(sign_in->identity.email, "ada@example.test");
}

TEST_F(SignInFlowTest, CancelledAtTheProviderShowsTheFailurePage) {
  idp.set_behaviour({.authorize_error = "access_denied"});
  const auto request = auth::new_authorization_request(config);
  auto code = std::async(std::launch::async, [&] {
    return listener->wait_for_code(config.redirect_uri, request.state);
  });
  EXPECT_EQ(browse(request.url), auth::loopback::failure_page);
  const auto got = wait(code);
  // A provider error ends the wait with an error, rather than leaving the listener open for
  // another redirect.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Microsoft sign-in failed: access_denied");
}

TEST_F(SignInFlowTest, AnotherFlowsRedirectIsRefusedAndTheSignInGoesOn) {
  const auto earlier = auth::new_authorization_request(config);
  const auto current = auth::new_authorization_request(config);
  auto code = std::async(std::launch::async, [&] {
    return listener->wait_for_code(config.redirect_uri, current.state);
  });
  EXPECT_EQ(browse(earlier.url), "Not Found");
  // A timeout here means that the wait is still running: the redirect with the earlier state
  // neither completed nor failed it.
  EXPECT_EQ(code.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(browse(current.url), auth::loopback::success_page);
  const auto got = wait(code);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The code of the current flow's redirect, which its verifier exchanges.
  EXPECT_TRUE(auth::token_client::exchange_code(config, *got, current.verifier.verifier));
}

TEST_F(SignInFlowTest, IdleConnectionsRightBehindTheRedirectDoNotCrowdItOut) {
  // All of them are queued before the wait begins, so that they reach the
  // listener together.
  const auto request = auth::new_authorization_request(config);
  // Fetches the redirect without delivering it, so that the test can choose when and in what
  // company it reaches the listener.
  const auto target = redirect_target(request.url);
  ASSERT_FALSE(target.empty());
  loopback_test::Client browser(listener->port());
  ASSERT_TRUE(browser.connected());
  browser.send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // Holding the clients in a vector keeps them alive while the listener works through its queue;
  // they never send a byte.
  std::vector<std::unique_ptr<loopback_test::Client>> idle;
  for (int i = 0; i < 100; ++i)
    idle.push_back(std::make_unique<loopback_test::Client>(listener->port()));
  auto code = std::async(std::launch::async, [&] {
    return listener->wait_for_code(config.redirect_uri, request.state);
  });
  EXPECT_EQ(browser.reply(), auth::loopback::page_reply(auth::loopback::success_page));
  browser.close();
  const auto got = wait(code);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(auth::token_client::exchange_code(config, *got, request.verifier.verifier));
}

} // namespace

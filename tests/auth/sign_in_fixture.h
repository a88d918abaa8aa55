#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/auth_manager.h"
#include "command_fixture.h"
#include "commands/auth/auth_commands.h"
#include "config.h"
#include "fake_identity_provider.h"
#include "keyring_fixture.h"
#include "loopback_ports.h"

// The host commands as the page calls them, with the sign-in settings naming
// the fake provider and a free loopback port, the test playing the browser,
// and the tokens in the session's own keyring (see with_keyring.sh), emptied
// before and after each test.
class SignInTest : public CommandTest {
protected:
  void SetUp() override {
    CommandTest::SetUp();
    keyring_test::clear_service();
    port_ = free_port();
    setenv("VITE_ENTRA_AUTHORITY", idp_.authority().c_str(), 1);
    setenv("VITE_ENTRA_CLIENT_ID", "client-1", 1);
    redirect_ = "http://127.0.0.1:" + std::to_string(port_) + "/auth/callback";
    setenv("VITE_OAUTH_REDIRECT_URI", redirect_.c_str(), 1);
    auto settings = config::auth_config();
    ASSERT_TRUE(settings);
    manager_ = std::make_shared<auth::AuthManager>(std::move(*settings));
    state_->manage(manager_);
    state_->manage(pkce_);
  }
  void TearDown() override {
    // No wait may outlive its test.
    pkce_->close();
    CommandTest::TearDown();
    for (const char *name :
         {"VITE_ENTRA_AUTHORITY", "VITE_ENTRA_CLIENT_ID", "VITE_OAUTH_REDIRECT_URI"})
      unsetenv(name);
    keyring_test::clear_service();
  }

  // Starts a command and returns its pending answer.
  std::future<Answer> start(const std::string &name, const std::string &args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    dispatcher_.dispatch(name, args, [promise](bool ok, std::string payload) {
      promise->set_value({ok, std::move(payload)});
    });
    return answer;
  }
  static Answer settle(std::future<Answer> &answer) {
    using namespace std::chrono_literals;
    if (answer.wait_for(20s) != std::future_status::ready)
      return {false, "no answer within 20 s"};
    return answer.get();
  }
  static Answer settle(std::future<Answer> &&answer) { return settle(answer); }

  // The browser: opens the address at the provider and follows its redirect
  // to the loopback listener; gives the listener's page.
  std::string browse(const std::string &url) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(idp_.port());
    EXPECT_TRUE(url.starts_with(origin)) << url;
    httplib::Client provider("127.0.0.1", idp_.port());
    provider.set_read_timeout(5, 0);
    const auto to_provider = provider.Get(url.substr(origin.size()));
    if (!to_provider || to_provider->status != 302)
      return "provider did not redirect";
    const auto location = to_provider->get_header_value("Location");
    const std::string back_origin = "http://127.0.0.1:" + std::to_string(port_);
    EXPECT_TRUE(location.starts_with(redirect_ + "?")) << location;
    httplib::Client back("127.0.0.1", port_);
    back.set_read_timeout(5, 0);
    const auto page = back.Get(location.substr(back_origin.size()));
    return page ? page->body : std::string("no reply");
  }

  fakes::FakeIdentityProvider idp_;
  std::uint16_t port_ = 0;
  std::string redirect_;
  std::shared_ptr<auth::AuthManager> manager_;
  std::shared_ptr<commands::auth::PkceState> pkce_ = std::make_shared<commands::auth::PkceState>();
};

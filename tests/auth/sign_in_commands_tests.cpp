#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>

#include "db/repository/metadata_repository.h"
#include "sign_in_fixture.h"
#include "util/log.h"

namespace {

using namespace std::chrono_literals;
using auth::AuthManager;
using db::repository::MetadataRepository;

// The sign-in commands as the page calls them, against the fake provider
// named by the environment, with the test playing the browser.
class SignInCommandsTest : public SignInTest {
protected:
  std::string authorization_url() {
    const auto started = call("start_auth_flow", "{}");
    EXPECT_TRUE(started.ok) << started.payload;
    if (!started.ok)
      return {};
    const auto reply = nlohmann::json::parse(started.payload);
    EXPECT_EQ(reply.size(), 1u);
    return reply["authorization_url"];
  }

  std::optional<std::string> key(std::string_view name) {
    return MetadataRepository(*db_).get(name).value();
  }
};

TEST_F(SignInCommandsTest, SignInThroughTheBrowserRecordsTheAccount) {
  // Everything logged along the way, failed commands' chains included, to be
  // searched for secrets below.
  const auto command_log = util::log::get("commands");
  command_log->set_level(spdlog::level::debug);
  testing::internal::CaptureStdout();
  const std::string url = authorization_url();
  EXPECT_TRUE(url.starts_with(idp_.authority() + "/oauth2/v2.0/authorize?client_id=client-1&"))
      << url;
  EXPECT_NE(url.find("&state="), std::string::npos);

  auto completed = start("complete_auth_flow");
  EXPECT_EQ(browse(url), auth::loopback::success_page);
  EXPECT_EQ(settle(completed), (Answer{true, R"({"identity":{"tid":"tenant-1","oid":"object-1",)"
                                             R"("email":"ada@example.test","name":"Ada"}})"}));

  EXPECT_EQ(key("auth_identity_key"), "tenant-1:object-1");
  EXPECT_EQ(key("active_owner_id"), "tenant-1:object-1");
  EXPECT_EQ(keyring_test::raw_secrets("tenant-1:object-1").size(), 1u);
  const auto state = nlohmann::json::parse(call("get_auth_state", "{}").payload);
  EXPECT_EQ(state["identity"]["email"], "ada@example.test");
  // The exchange carried the flow's own verifier (the fake checks it).
  EXPECT_EQ(idp_.token_requests().back().form.at("grant_type"), "authorization_code");

  // The flow is gone: a second completion has nothing to wait for.
  EXPECT_EQ(call("complete_auth_flow", "{}"), (Answer{false, "No active authentication flow"}));

  // A restart: a new manager over the same database and keyring restores the
  // account from its identity key alone, with the saved tokens.
  const auto saved =
      auth::keyring_store::KeyringStore().retrieve_tokens("tenant-1:object-1").value();
  ASSERT_TRUE(MetadataRepository(*db_).remove("active_owner_id"));
  AuthManager restarted(config::auth_config().value());
  ASSERT_TRUE(commands::auth::restore_manager_if_needed(restarted, *db_));
  EXPECT_EQ(
      restarted.get_auth_state(),
      (auth::AuthState{true, auth::UserIdentity{"tenant-1", "object-1", std::nullopt, std::nullopt},
                       saved.expires_at}));
  EXPECT_EQ(key("active_owner_id"), "tenant-1:object-1");
  EXPECT_EQ(restarted.get_access_token().value(), saved.access_token);

  // A sign-in whose exchange is refused, and one that cannot be recorded:
  // their chains are logged whole.
  idp_.set_behaviour({.error_status = 400, .error_body = R"({"error":"invalid_grant"})"});
  const std::string refused_url = authorization_url();
  auto refused = start("complete_auth_flow");
  EXPECT_EQ(browse(refused_url), auth::loopback::success_page);
  EXPECT_FALSE(settle(refused).ok);
  idp_.set_behaviour({});
  {
    auto hold = db_->conn()->lock();
    ASSERT_EQ(sqlite3_exec(db_->conn()->handle(),
                           "CREATE TRIGGER refuse_key BEFORE INSERT ON sync_metadata "
                           "BEGIN SELECT RAISE(ABORT, 'metadata refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db_->conn()->handle(), "DELETE FROM sync_metadata", nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  manager_->sign_out_with_stored_identity(std::nullopt).value();
  const std::string unrecorded_url = authorization_url();
  auto unrecorded = start("complete_auth_flow");
  EXPECT_EQ(browse(unrecorded_url), auth::loopback::success_page);
  EXPECT_EQ(settle(unrecorded), (Answer{false, "Failed to set metadata"}));

  const std::string logged = testing::internal::GetCapturedStdout();
  command_log->set_level(spdlog::level::info);
  EXPECT_NE(logged.find("Stored tokens for account: tenant-1:object-1"), std::string::npos);
  EXPECT_NE(logged.find("command `complete_auth_flow` failed: No active authentication flow"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find(R"(command `complete_auth_flow` failed: Token request failed: )"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("command `complete_auth_flow` failed: Failed to set metadata: "),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("metadata refused"), std::string::npos) << logged;
  // The saved tokens, and the code and verifier of each of the three
  // exchanges.
  std::vector<std::string> secrets{saved.access_token, saved.refresh_token, saved.id_token};
  for (const auto &request : idp_.token_requests()) {
    secrets.push_back(request.form.at("code"));
    secrets.push_back(request.form.at("code_verifier"));
  }
  EXPECT_EQ(secrets.size(), 9u);
  for (const std::string &secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SignInCommandsTest, WhileTheRedirectIsAwaitedNoteCommandsAnswerAndAnotherStartFails) {
  const std::string url = authorization_url();
  auto completed = start("complete_auth_flow");

  // Many more calls than the runtime has threads, all answered while the
  // sign-in still waits for the browser.
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 20; ++i)
    calls.push_back(start(i % 2 == 0 ? "get_all_notes" : "get_auth_state"));
  for (auto &answer : calls)
    EXPECT_TRUE(settle(answer).ok);
  EXPECT_TRUE(call("create_note", R"({"request":{"type":"text","title":"t","content":"",)"
                                  R"("color":"sand"}})")
                  .ok);
  EXPECT_EQ(completed.wait_for(0s), std::future_status::timeout);

  const auto again = call("start_auth_flow", "{}");
  EXPECT_EQ(again,
            (Answer{false, "Cannot listen for OAuth callback on port " + std::to_string(port_) +
                               ": Address already in use (os error 98)"}));
  EXPECT_EQ(call("complete_auth_flow", "{}"), (Answer{false, "No active authentication flow"}));

  EXPECT_EQ(browse(url), auth::loopback::success_page);
  EXPECT_TRUE(settle(completed).ok);
}

TEST_F(SignInCommandsTest, FlowHeldByAStartStaysWhenASecondStartCannotBind) {
  const std::string first = authorization_url();
  EXPECT_FALSE(call("start_auth_flow", "{}").ok);
  auto completed = start("complete_auth_flow");
  EXPECT_EQ(browse(first), auth::loopback::success_page);
  EXPECT_TRUE(settle(completed).ok);
}

TEST_F(SignInCommandsTest, CancelledSignInLeavesNothingBehind) {
  idp_.set_behaviour({.authorize_error = "access_denied"});
  const std::string url = authorization_url();
  auto completed = start("complete_auth_flow");
  EXPECT_EQ(browse(url), auth::loopback::failure_page);
  EXPECT_EQ(settle(completed), (Answer{false, "Microsoft sign-in failed: access_denied"}));
  EXPECT_EQ(key("auth_identity_key"), std::nullopt);
  EXPECT_FALSE(manager_->get_auth_state().is_authenticated);
  // The port is free again for a new attempt.
  idp_.set_behaviour({});
  EXPECT_FALSE(authorization_url().empty());
}

TEST_F(SignInCommandsTest, FailedExchangeAfterTheSuccessPageLeavesNothingBehind) {
  const std::string url = authorization_url();
  idp_.set_behaviour({.include_refresh_token = false});
  auto completed = start("complete_auth_flow");
  EXPECT_EQ(browse(url), auth::loopback::success_page);
  EXPECT_EQ(settle(completed), (Answer{false, "Failed to parse token response"}));
  EXPECT_EQ(key("auth_identity_key"), std::nullopt);
  EXPECT_FALSE(manager_->get_auth_state().is_authenticated);
  EXPECT_TRUE(keyring_test::raw_secrets("tenant-1:object-1").empty());
}

TEST_F(SignInCommandsTest, FailedKeyWriteAtTheEndLeavesNoAccountActive) {
  {
    auto hold = db_->conn()->lock();
    ASSERT_EQ(sqlite3_exec(db_->conn()->handle(),
                           "CREATE TRIGGER refuse_owner BEFORE INSERT ON sync_metadata "
                           "WHEN NEW.key = 'active_owner_id' BEGIN SELECT RAISE(ABORT, 'no'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  const std::string url = authorization_url();
  auto completed = start("complete_auth_flow");
  EXPECT_EQ(browse(url), auth::loopback::success_page);
  EXPECT_EQ(settle(completed), (Answer{false, "Failed to set metadata"}));

  EXPECT_FALSE(manager_->get_auth_state().is_authenticated);
  EXPECT_EQ(key("auth_identity_key"), std::nullopt);
  EXPECT_EQ(key("active_owner_id"), std::nullopt);
  EXPECT_EQ(call("get_auth_state", "{}").payload,
            R"({"is_authenticated":false,"identity":null,"last_token_refresh":null})");
  // The tokens it wrote are gone with it.
  EXPECT_TRUE(keyring_test::raw_secrets("tenant-1:object-1").empty());
}

// A sign-in that cannot be recorded puts the account's credential entry back
// as it stood: none, or the earlier secret byte for byte, whatever it holds.
TEST_F(SignInCommandsTest, FailedKeyWritePutsTheCredentialEntryBack) {
  {
    auto hold = db_->conn()->lock();
    ASSERT_EQ(
        sqlite3_exec(db_->conn()->handle(),
                     "CREATE TRIGGER refuse_key BEFORE INSERT ON sync_metadata "
                     "WHEN NEW.key = 'auth_identity_key' BEGIN SELECT RAISE(ABORT, 'no'); END",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  const std::vector<std::optional<std::string>> earlier = {
      std::nullopt,
      R"({"access_token":"old-a","refresh_token":"old-r","id_token":"old-i","expires_at":9,)"
      R"("kept":"as written"})",
      "not tokens at all",
  };
  for (const auto &secret : earlier) {
    SCOPED_TRACE(secret.value_or("(no entry)"));
    keyring_test::clear_service();
    if (secret)
      keyring_test::put_raw("tenant-1:object-1", *secret);
    const std::string url = authorization_url();
    auto completed = start("complete_auth_flow");
    EXPECT_EQ(browse(url), auth::loopback::success_page);
    EXPECT_EQ(settle(completed), (Answer{false, "Failed to set metadata"}));

    EXPECT_FALSE(manager_->get_auth_state().is_authenticated);
    EXPECT_EQ(key("auth_identity_key"), std::nullopt);
    const auto left = keyring_test::raw_secrets("tenant-1:object-1");
    EXPECT_EQ(left, secret ? std::vector<std::string>{*secret} : std::vector<std::string>{});
  }
}

TEST_F(SignInCommandsTest, SignInWhileAnotherAccountIsActiveReplacesIt) {
  ASSERT_TRUE(auth::keyring_store::KeyringStore().store_tokens("T:O", {"a", "r", "i", 5}));
  ASSERT_TRUE(MetadataRepository(*db_).set("auth_identity_key", "T:O"));
  ASSERT_TRUE(call("get_auth_state", "{}").ok);

  const std::string url = authorization_url();
  auto completed = start("complete_auth_flow");
  EXPECT_EQ(browse(url), auth::loopback::success_page);
  ASSERT_TRUE(settle(completed).ok);
  EXPECT_EQ(key("auth_identity_key"), "tenant-1:object-1");
  EXPECT_EQ(key("active_owner_id"), "tenant-1:object-1");
  EXPECT_EQ(manager_->get_auth_state().identity->oid, "object-1");
  // The earlier account's saved tokens stay under its own key.
  EXPECT_EQ(keyring_test::raw_secrets("T:O").size(), 1u);
}

TEST_F(SignInCommandsTest, CompletionWithoutAStartFails) {
  EXPECT_EQ(call("complete_auth_flow", "{}"), (Answer{false, "No active authentication flow"}));
}

TEST_F(SignInCommandsTest, QuittingEndsAWaitInProgress) {
  ASSERT_FALSE(authorization_url().empty());
  auto completed = start("complete_auth_flow");
  EXPECT_EQ(completed.wait_for(100ms), std::future_status::timeout);
  pkce_->close();
  EXPECT_EQ(settle(completed), (Answer{false, "Sign-in was cancelled"}));
}

TEST_F(SignInCommandsTest, RedirectSettingIsCheckedBeforeAnythingListens) {
  const std::string port = std::to_string(port_);
  struct Case {
    std::string redirect;
    std::string error; // empty: the start succeeds
  };
  const std::vector<Case> cases = {
      {"http://LOCALHOST:" + port + "/auth/callback", ""},
      {"http://127.1:" + port + "/auth/callback", ""},
      {" \thttp://localhost:" + port + "/auth/callback\n", ""},
      {"http://[::1]:" + port + "/cb", "OAuth redirect must use localhost or 127.0.0.1"},
      {"http://127.0.0.2:" + port + "/cb", "OAuth redirect must use localhost or 127.0.0.1"},
      {"http://example.com:" + port + "/cb", "OAuth redirect must use localhost or 127.0.0.1"},
      {"mailto:someone@localhost", "OAuth redirect must use localhost or 127.0.0.1"},
      {"myapp://localhost/cb", "OAuth redirect URI must include a port"},
      {"http://localhost:99999/cb", "Invalid redirect URI: invalid port number"},
      {"http://localhost:8x/cb", "Invalid redirect URI: invalid port number"},
      {"/auth/callback", "Invalid redirect URI: relative URL without a base"},
      {"http://:" + port + "/cb", "Invalid redirect URI: empty host"},
      {"http://256.0.0.1:" + port + "/cb", "Invalid redirect URI: invalid IPv4 address"},
      {"http://local<host:" + port + "/cb", "Invalid redirect URI: invalid domain character"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.redirect);
    // Each start that succeeds keeps its flow and so its port: the next one
    // gets a port of its own.
    std::string redirect = c.redirect;
    if (c.error.empty())
      redirect.replace(redirect.find(port), port.size(), std::to_string(free_port()));
    setenv("VITE_OAUTH_REDIRECT_URI", redirect.c_str(), 1);
    const auto started = call("start_auth_flow", "{}");
    if (c.error.empty())
      EXPECT_TRUE(started.ok) << started.payload;
    else
      EXPECT_EQ(started, (Answer{false, c.error}));
  }
  setenv("VITE_ENTRA_CLIENT_ID", "", 1);
  setenv("VITE_OAUTH_REDIRECT_URI", redirect_.c_str(), 1);
  setenv("VITE_ENTRA_AUTHORITY", "http://login.example.com/common", 1);
  EXPECT_FALSE(call("start_auth_flow", "{}").ok);
}

} // namespace

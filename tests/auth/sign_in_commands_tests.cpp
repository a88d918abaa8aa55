#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>

#include "commands/sync/sync_commands.h"
#include "db/repository/metadata_repository.h"
#include "sign_in_fixture.h"
#include "util/log.h"

namespace {

using namespace std::chrono_literals;
using auth::AuthManager;
using db::repository::MetadataRepository;

constexpr std::string_view kInsecureAuthority =
    "VITE_ENTRA_AUTHORITY must be an https address (plain http only on this machine)";

// A host of the test's own over the fixture's database and sign-in slot: a
// runtime of its size and a registry of its objects.
class OwnHost {
public:
  OwnHost(std::shared_ptr<db::Database> db, std::shared_ptr<commands::auth::PkceState> pkce,
          std::shared_ptr<AuthManager> manager, std::size_t workers)
      : runtime(std::make_shared<commands::Runtime>(workers, 1)) {
    state->manage(std::move(db));
    state->manage(std::move(pkce));
    state->manage(std::move(manager));
    commands::register_host_commands(dispatcher);
  }
  ~OwnHost() { runtime->shutdown(); }
  OwnHost(const OwnHost &) = delete;
  OwnHost &operator=(const OwnHost &) = delete;

  std::future<Answer> start(const std::string &name, const std::string &args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    dispatcher.dispatch(name, args, [promise](bool ok, std::string payload) {
      promise->set_value({ok, std::move(payload)});
    });
    return answer;
  }
  Answer answer(const std::string &name, const std::string &args = "{}") {
    auto pending = start(name, args);
    if (pending.wait_for(20s) != std::future_status::ready)
      return {false, "no answer within 20 s"};
    return pending.get();
  }

  std::shared_ptr<commands::StateRegistry> state = std::make_shared<commands::StateRegistry>();
  std::shared_ptr<commands::Runtime> runtime;
  commands::Dispatcher dispatcher{runtime, state};
};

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

  // From now on the database refuses to write the metadata key `name`, or
  // any metadata key without one.
  void refuse_metadata_writes(std::optional<std::string_view> name = std::nullopt) {
    const std::string when = name ? "WHEN NEW.key = '" + std::string(*name) + "' " : "";
    const std::string sql = "CREATE TRIGGER refuse_metadata BEFORE INSERT ON sync_metadata " +
                            when + "BEGIN SELECT RAISE(ABORT, 'metadata refused'); END";
    auto hold = db_->conn()->lock();
    ASSERT_EQ(sqlite3_exec(db_->conn()->handle(), sql.c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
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
  refuse_metadata_writes();
  {
    auto hold = db_->conn()->lock();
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

TEST_F(SignInCommandsTest, WhileTheRedirectIsAwaitedNoWorkerIsHeld) {
  // One worker only: a wait that held it would stall every call below.
  OwnHost host(db_, pkce_, manager_, 1);
  ASSERT_TRUE(host.answer("start_auth_flow").ok);
  auto completed = host.start("complete_auth_flow");

  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 20; ++i)
    calls.push_back(host.start(i % 2 == 0 ? "get_all_notes" : "get_auth_state"));
  for (auto &answer : calls)
    EXPECT_TRUE(settle(answer).ok);
  EXPECT_TRUE(host.answer("create_note", R"({"request":{"type":"text","title":"t",)"
                                         R"("content":"","color":"sand"}})")
                  .ok);
  EXPECT_EQ(completed.wait_for(0s), std::future_status::timeout);
  // The flow belongs to the waiting call now.
  EXPECT_EQ(host.answer("complete_auth_flow"), (Answer{false, "No active authentication flow"}));

  // The runtime's stop at quitting ends the wait too.
  host.runtime->shutdown();
  EXPECT_EQ(settle(completed), (Answer{false, "Sign-in was cancelled"}));
  EXPECT_FALSE(manager_->get_auth_state().is_authenticated);
}

TEST_F(SignInCommandsTest, AbandonedSignInGivesWayToTheNextOne) {
  const std::string first = authorization_url();
  auto abandoned = start("complete_auth_flow");
  // The browser opened the provider's page and went no further, after a
  // speculative connection to the listener that stays open and silent.
  {
    httplib::Client provider("127.0.0.1", idp_.port());
    provider.set_read_timeout(5, 0);
    const auto page =
        provider.Get(first.substr(("http://127.0.0.1:" + std::to_string(idp_.port())).size()));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 302);
  }
  const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  EXPECT_EQ(abandoned.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(call("get_all_notes", "{}").ok);

  // A new attempt on the same port ends the waiting one and starts.
  const std::string second = authorization_url();
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(settle(abandoned), (Answer{false, "Sign-in was cancelled"}));
  ::close(idle);

  auto completed = start("complete_auth_flow");
  // The first attempt's redirect, from a tab left open, cannot end this one.
  EXPECT_EQ(browse(first), "Not Found");
  EXPECT_EQ(completed.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(call("get_all_notes", "{}").ok);
  EXPECT_EQ(browse(second), auth::loopback::success_page);
  EXPECT_TRUE(settle(completed).ok);
  EXPECT_EQ(key("auth_identity_key"), "tenant-1:object-1");
  EXPECT_TRUE(manager_->get_auth_state().is_authenticated);
  // Only the second attempt's code was exchanged.
  EXPECT_EQ(idp_.token_requests().size(), 1u);
}

// A start that is never awaited (its page went before completing it); the
// next start takes its port over, and the first attempt's redirect cannot end
// the new one.
TEST_F(SignInCommandsTest, FlowNeverAwaitedGivesWayToTheNextStart) {
  const std::string first = authorization_url();
  const std::string second = authorization_url();
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  auto completed = start("complete_auth_flow");
  EXPECT_EQ(browse(first), "Not Found");
  EXPECT_EQ(completed.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(browse(second), auth::loopback::success_page);
  EXPECT_TRUE(settle(completed).ok);
  EXPECT_EQ(idp_.token_requests().size(), 1u);
  // Nothing is left for a second completion.
  EXPECT_EQ(call("complete_auth_flow", "{}"), (Answer{false, "No active authentication flow"}));
}

// The opener could not hand the address to a browser: the sign-in ends
// there, its port closes before the page hears of it, the log says why (and
// nothing of the flow's secrets), and the next sign-in works.
TEST_F(SignInCommandsTest, BrowserThatCannotOpenEndsTheSignIn) {
  constexpr std::string_view kFailure = "Failed to open the URL: Operation not supported";
  const std::string url = authorization_url();
  ASSERT_FALSE(port_refuses(port_));

  // An address that is not the held flow's changes nothing.
  for (const std::string &other :
       {std::string("https://example.test/help"), url + "&x=1", std::string()})
    EXPECT_FALSE(commands::auth::end_unopened_flow(*pkce_, other, kFailure)) << other;
  EXPECT_FALSE(port_refuses(port_));

  testing::internal::CaptureStdout();
  const bool ended = commands::auth::end_unopened_flow(*pkce_, url, kFailure);
  // Told once: a second failure for the same address finds nothing to end.
  const bool ended_again = commands::auth::end_unopened_flow(*pkce_, url, kFailure);
  const std::string logged = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(ended_again);
  // Checked first: a completion of a flow still held would wait for its browser.
  ASSERT_TRUE(port_refuses(port_));
  EXPECT_EQ(settle(start("complete_auth_flow")), (Answer{false, "No active authentication flow"}));
  EXPECT_NE(logged.find("Sign-in ended, its listener on port " + std::to_string(port_) +
                        " closed: the browser could not be opened: " + std::string(kFailure)),
            std::string::npos)
      << logged;
  for (const std::string name : {"code_challenge", "state"}) {
    const std::size_t at = url.find("&" + name + "=");
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t from = at + name.size() + 2;
    const std::string value = url.substr(from, url.find('&', from) - from);
    ASSERT_FALSE(value.empty()) << name;
    EXPECT_EQ(logged.find(value), std::string::npos) << name;
  }

  // The next attempt binds the same port and signs in.
  const std::string next = authorization_url();
  ASSERT_FALSE(next.empty());
  auto completed = start("complete_auth_flow");
  // The ended flow's redirect, should a browser bring it late, is not this one's.
  EXPECT_EQ(browse(url), "Not Found");
  EXPECT_EQ(browse(next), auth::loopback::success_page);
  EXPECT_TRUE(settle(completed).ok);
  EXPECT_EQ(key("auth_identity_key"), "tenant-1:object-1");
  EXPECT_TRUE(manager_->get_auth_state().is_authenticated);
  EXPECT_TRUE(port_refuses(port_));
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
  refuse_metadata_writes("active_owner_id");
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
  refuse_metadata_writes("auth_identity_key");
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
  EXPECT_EQ(call("start_auth_flow", "{}"), (Answer{false, std::string(kInsecureAuthority)}));
  // Nothing listens: the port is free.
  EXPECT_TRUE(auth::loopback::CallbackListener::bind(port_).has_value());
}

TEST_F(SignInCommandsTest, AuthorityThatSignInCannotUseRefusesOnlyTheSignIn) {
  // The settings as the start-up reads them: a plain-http authority on
  // another machine does not stop the start.
  setenv("VITE_ENTRA_AUTHORITY", "http://login.example.com/common", 1);
  auto settings = config::auth_settings();
  ASSERT_TRUE(settings) << settings.error();
  const auto manager = std::make_shared<AuthManager>(std::move(*settings));
  // A sign-in saved in an earlier run, whose access token has expired.
  ASSERT_TRUE(auth::keyring_store::KeyringStore().store_tokens("T:O", {"a", "r", "i", 5}));
  ASSERT_TRUE(MetadataRepository(*db_).set("auth_identity_key", "T:O"));
  OwnHost host(db_, pkce_, manager, 2);

  // The notes work.
  const auto created = host.answer("create_note", R"({"request":{"type":"text","title":"kept",)"
                                                  R"("content":"","color":"sand"}})");
  ASSERT_TRUE(created.ok) << created.payload;
  const auto listed = host.answer("get_all_notes");
  ASSERT_TRUE(listed.ok) << listed.payload;
  EXPECT_EQ(nlohmann::json::parse(listed.payload).at(0).at("title"), "kept");
  // The saved sign-in comes back from the credential store, which asks
  // nothing of the identity provider.
  const auto state = host.answer("get_auth_state");
  ASSERT_TRUE(state.ok) << state.payload;
  EXPECT_TRUE(nlohmann::json::parse(state.payload).at("is_authenticated"));

  // The sign-in and every token request refuse with the setting's reason.
  EXPECT_EQ(host.answer("start_auth_flow"), (Answer{false, std::string(kInsecureAuthority)}));
  EXPECT_EQ(manager->get_access_token().error().message(), kInsecureAuthority);
  EXPECT_EQ(manager->refresh_token().error().message(), kInsecureAuthority);
  EXPECT_EQ(manager
                ->exchange_code_for_tokens("code", "verifier",
                                           [](const std::string &) -> util::Result<void> {
                                             ADD_FAILURE() << "nothing may be recorded";
                                             return {};
                                           })
                .error()
                .message(),
            kInsecureAuthority);
  EXPECT_EQ(auth::keyring_store::KeyringStore().retrieve_tokens("T:O").value().access_token, "a");
}

TEST_F(SignInCommandsTest, NotesServiceThatSyncCannotUseRefusesOnlyTheSync) {
  setenv("VITE_NOTES_API_BASE_URL", "http://notes.example.com/api", 1);
  ASSERT_TRUE(state_->manage(std::make_shared<commands::sync::SyncCommandState>()));
  const auto created = call("create_note", R"({"request":{"type":"text","title":"kept",)"
                                           R"("content":"","color":"sand"}})");
  EXPECT_TRUE(created.ok) << created.payload;

  const std::string url = authorization_url();
  auto completed = start("complete_auth_flow");
  EXPECT_EQ(browse(url), auth::loopback::success_page);
  EXPECT_TRUE(settle(completed).ok);
  EXPECT_TRUE(call("create_note", R"({"request":{"type":"text","title":"account's",)"
                                  R"("content":"","color":"sand"}})")
                  .ok);
  EXPECT_EQ(nlohmann::json::parse(call("get_all_notes", "{}").payload).size(), 1u);

  EXPECT_EQ(call("trigger_sync", "{}"),
            (Answer{false, "VITE_NOTES_API_BASE_URL must be an https address (plain http only "
                           "on this machine)"}));
  unsetenv("VITE_NOTES_API_BASE_URL");
}

} // namespace

/*
 * Tests AuthManager by itself: sign-in by code exchange, restore from the keyring, token refresh
 * and sign-out, with failures at each of these stages. Requests go to a fake identity provider or,
 * where a refresh must still be running while the account changes, to GatedTokenEndpoint, which
 * holds its replies. The tests compare the manager's state with the keyring entry, since the two
 * have to change together or not at all. Many start from restore_with_expiry, whose expiry decides
 * whether get_access_token makes a request.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <httplib.h>
#include <thread>

#include "auth/auth_manager.h"
#include "auth/pkce.h"
#include "fake_identity_provider.h"
#include "keyring_fixture.h"

namespace {

using auth::AuthManager;
using auth::AuthTokens;
using auth::UserIdentity;
using auth::token_client::unix_now;
using namespace std::chrono_literals;

// The authority decides which server a manager talks to: the fake provider or the gated endpoint.
auth::AuthConfig config_for(const std::string &authority) {
  return auth::AuthConfig{"client-1",
                          "common",
                          authority,
                          "http://127.0.0.1:8765/auth/callback",
                          {"openid", "profile", "email", "offline_access", "api://notes/x"}};
}

// A token endpoint that holds each request until the test lets it go: a
// refresh stays on its way while the test signs out or signs in.
class GatedTokenEndpoint {
public:
  // The handler counts the request, wakes wait_for_request and then sleeps until open_ is set. The
  // wait gives up mutex_ while it sleeps; otherwise neither wait_for_request nor open could take
  // it.
  GatedTokenEndpoint() {
    server_.Post(
        "/gated/oauth2/v2.0/token", [this](const httplib::Request &, httplib::Response &res) {
          std::unique_lock lock(mutex_);
          ++arrived_;
          changed_.notify_all();
          changed_.wait(lock, [this] { return open_; });
          res.set_content(R"({"access_token":"late-access","refresh_token":"late-refresh",)"
                          R"("expires_in":3600})",
                          "application/json");
        });
    // The port is bound before the thread starts, so port_ is known and fixed by the time
    // authority() is called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Leaves the constructor only once the server is running, so that a test's first request is
    // answered and the destructor has a running server to stop.
    while (!server_.is_running())
      std::this_thread::sleep_for(1ms);
  }
  // Opening comes first: a handler still waiting would keep the server's thread from ending, and
  // join would hang.
  ~GatedTokenEndpoint() {
    open();
    server_.stop();
    thread_.join();
  }
  // The /gated part must match the path registered in the constructor, which is this authority
  // followed by /oauth2/v2.0/token.
  std::string authority() const { return "http://127.0.0.1:" + std::to_string(port_) + "/gated"; }
  // Waits (bounded) for a request to be held.
  bool wait_for_request() {
    std::unique_lock lock(mutex_);
    // Looks at the count and not just at the wake-up, so a request that arrived before this call
    // is noticed too. Gives false after ten seconds.
    return changed_.wait_for(lock, 10s, [this] { return arrived_ > 0; });
  }
  // There is no way back to closed: once open, later requests are answered at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_, as is open_, because the server's threads and the test both use them.
  int arrived_ = 0;
  bool open_ = false;
};

class AuthManagerTest : public ::testing::Test {
protected:
  void SetUp() override { keyring_test::clear_service(); }
  void TearDown() override { keyring_test::clear_service(); }

  // Signs in through the fake provider as its current account.
  util::Result<UserIdentity> sign_in(AuthManager &manager,
                                     const AuthManager::RecordSignIn &record = nullptr) {
    // The challenge goes to the provider with the code and the verifier to the exchange, as in a
    // real PKCE sign-in. Client id and redirect address come from the manager, so both sides agree
    // on them.
    const auto verifier = auth::pkce::PkceVerifier::generate();
    const auto code = idp.issue_code(verifier.challenge(), manager.sign_in_config().client_id,
                                     manager.sign_in_config().redirect_uri);
    // Without a recorder from the caller, the key is appended to recorded and the step succeeds. A
    // caller passes its own to make the last step of the sign-in fail.
    return manager.exchange_code_for_tokens(
        code, verifier.verifier,
        record ? record : [this](const std::string &key) -> util::Result<void> {
          recorded.push_back(key);
          return {};
        });
  }

  // Makes `manager` hold T:O with a saved set that expires at `expires_at`
  // and that the provider will refresh.
  void restore_with_expiry(AuthManager &manager, std::int64_t expires_at) {
    // The tokens must be in the keyring before restore_auth, which reads them from there. The
    // provider is told of old-refresh because it did not issue it.
    const AuthTokens saved{"old-access", "old-refresh", "old.id.token", expires_at};
    ASSERT_TRUE(store.store_tokens("T:O", saved));
    idp.accept_refresh_token("old-refresh");
    ASSERT_TRUE(manager.restore_auth("T:O"));
  }

  fakes::FakeIdentityProvider idp;
  auth::keyring_store::KeyringStore store;
  std::vector<std::string> recorded;
};

// The missing account is found before anything is sent, as the provider sees no request.
TEST_F(AuthManagerTest, WithoutAnAccountNoTokenAndNoRequest) {
  AuthManager manager(config_for(idp.authority()));
  EXPECT_EQ(manager.get_access_token().error().message(), "No active authentication");
  EXPECT_EQ(manager.refresh_token().error().message(), "No active authentication");
  EXPECT_TRUE(idp.token_requests().empty());
  EXPECT_EQ(manager.get_auth_state(), auth::AuthState{});
}

TEST_F(AuthManagerTest, SignInSavesTheTokensRecordsTheKeyAndMakesTheAccountActive) {
  AuthManager manager(config_for(idp.authority()));
  // Taken before the exchange, so the expiry is at least this time plus the 3600 seconds granted,
  // even if the clock ticks on the way.
  const auto before = unix_now();
  auto identity = sign_in(manager);
  ASSERT_TRUE(identity) << identity.error().describe();
  EXPECT_EQ(*identity, (UserIdentity{"tenant-1", "object-1", "ada@example.test", "Ada"}));
  EXPECT_EQ(recorded, std::vector<std::string>{"tenant-1:object-1"});

  const auto state = manager.get_auth_state();
  EXPECT_TRUE(state.is_authenticated);
  EXPECT_EQ(state.identity, *identity);
  auto saved = store.retrieve_tokens("tenant-1:object-1");
  ASSERT_TRUE(saved);
  // last_token_refresh carries the expiry of the saved tokens, not the time at which they were
  // fetched.
  EXPECT_EQ(state.last_token_refresh, saved->expires_at);
  EXPECT_GE(saved->expires_at, before + 3600);
  // About 3600 seconds are left, far above the 300 at which a refresh starts, so the saved token
  // comes back unchanged.
  EXPECT_EQ(manager.get_access_token().value(), saved->access_token);

  std::string json;
  auth::write_json(state, json);
  EXPECT_EQ(json, R"({"is_authenticated":true,"identity":{"tid":"tenant-1","oid":"object-1",)"
                  R"("email":"ada@example.test","name":"Ada"},"last_token_refresh":)" +
                      std::to_string(saved->expires_at) + "}");
  json.clear();
  auth::write_json(auth::AuthState{}, json);
  EXPECT_EQ(json, R"({"is_authenticated":false,"identity":null,"last_token_refresh":null})");
}

// Recording the key is a step that can fail after the exchange has succeeded. The sign-in must
// then be undone: the new account's entry is gone, and the earlier account is active with its own
// entry.
TEST_F(AuthManagerTest, FailedRecordAtTheEndOfASignInLeavesTheEarlierAccountActive) {
  AuthManager manager(config_for(idp.authority()));
  ASSERT_TRUE(sign_in(manager));
  const auto first = manager.get_auth_state();

  // A different account, so that its entry and that of the first can be told apart in the keyring.
  idp.set_account({.tid = "tenant-2", .oid = "object-2", .email = std::nullopt, .name = "Bo"});
  auto failed = sign_in(manager, [](const std::string &) -> util::Result<void> {
    return util::fail("Failed to set metadata");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed to set metadata");
  EXPECT_EQ(manager.get_auth_state(), first);
  // No entry is left for the account that could not be recorded.
  EXPECT_TRUE(keyring_test::raw_secrets("tenant-2:object-2").empty());
  EXPECT_EQ(keyring_test::raw_secrets("tenant-1:object-1").size(), 1u);

  // A first sign-in whose record fails leaves no account at all.
  AuthManager fresh(config_for(idp.authority()));
  ASSERT_FALSE(sign_in(fresh, [](const std::string &) -> util::Result<void> {
    return util::fail("Failed to set metadata");
  }));
  EXPECT_FALSE(fresh.get_auth_state().is_authenticated);
  EXPECT_EQ(fresh.get_access_token().error().message(), "No active authentication");
}

// A refresh starts when fewer than 300 seconds are left. With 301, one tick of the clock leaves
// 300 and still no request; with 299, a tick can only bring the expiry closer. Zero and negative
// values are tokens that have already expired.
TEST_F(AuthManagerTest, TokenIsRefreshedWithinThreeHundredSecondsOfExpiryAndNotBefore) {
  struct Case {
    std::int64_t seconds_left;
    bool refreshes;
  };
  for (const Case c :
       {Case{3600, false}, Case{301, false}, Case{299, true}, Case{0, true}, Case{-86400, true}}) {
    SCOPED_TRACE(c.seconds_left);
    AuthManager manager(config_for(idp.authority()));
    // 300 seconds exactly must not refresh; the clock may tick once during
    // the case, so that edge is taken at 301 and 299 above and here below.
    restore_with_expiry(manager, unix_now() + c.seconds_left);
    // The provider is shared by the cases and its list keeps growing, so the number of requests is
    // compared with the one before the call.
    const auto requests_before = idp.token_requests().size();

    auto token = manager.get_access_token();
    ASSERT_TRUE(token) << token.error().describe();
    const auto requests = idp.token_requests();
    if (!c.refreshes) {
      EXPECT_EQ(*token, "old-access");
      EXPECT_EQ(requests.size(), requests_before);
      continue;
    }
    ASSERT_EQ(requests.size(), requests_before + 1);
    EXPECT_EQ(requests.back().form.at("grant_type"), "refresh_token");
    EXPECT_EQ(requests.back().form.at("refresh_token"), "old-refresh");
    EXPECT_NE(*token, "old-access");

    // The entry and the account hold the same new set; the identity stays.
    const auto saved = store.retrieve_tokens("T:O").value();
    EXPECT_EQ(saved.access_token, *token);
    EXPECT_EQ(saved.id_token, idp.id_token()); // the reply carried one
    const auto state = manager.get_auth_state();
    EXPECT_EQ(state.identity, (UserIdentity{"T", "O", std::nullopt, std::nullopt}));
    EXPECT_EQ(state.last_token_refresh, saved.expires_at);
  }
}

TEST_F(AuthManagerTest, ExactlyThreeHundredSecondsLeftIsHandedOutWithoutARequest) {
  // Retried when the clock ticks between the set-up and the call.
  for (int attempt = 0; attempt < 5; ++attempt) {
    AuthManager manager(config_for(idp.authority()));
    // The same reading sets the expiry and is compared after the call. If the clock still shows
    // it, exactly 300 seconds were left throughout the call, which is not fewer than 300.
    const auto now = unix_now();
    restore_with_expiry(manager, now + 300);
    const auto requests_before = idp.token_requests().size();
    auto token = manager.get_access_token();
    // After a tick 299 seconds or fewer may have been left, when a refresh is correct, so the
    // attempt proves nothing and is dropped.
    if (unix_now() != now)
      continue;
    EXPECT_EQ(token.value(), "old-access");
    EXPECT_EQ(idp.token_requests().size(), requests_before);
    return;
  }
  FAIL() << "the clock kept ticking";
}

// The reply to a refresh may leave out the id token. The saved one must then be carried over, not
// overwritten by nothing.
TEST_F(AuthManagerTest, RefreshWithoutAnIdTokenKeepsTheEarlierOne) {
  AuthManager manager(config_for(idp.authority()));
  restore_with_expiry(manager, unix_now() - 1);
  idp.set_behaviour({.include_id_token = false});
  ASSERT_TRUE(manager.get_access_token());
  EXPECT_EQ(store.retrieve_tokens("T:O").value().id_token, "old.id.token");
}

TEST_F(AuthManagerTest, FailedRefreshLeavesTheAccountAsItWasAndTheNextCallTriesAgain) {
  AuthManager manager(config_for(idp.authority()));
  // Ten seconds left is below 300, so each get_access_token here has to ask the provider, although
  // the old token has not expired yet.
  restore_with_expiry(manager, unix_now() + 10);
  const auto before = manager.get_auth_state();
  const auto saved_before = store.retrieve_tokens("T:O").value();

  // The body of the provider's reply is passed on word for word in the error message.
  idp.set_behaviour({.error_status = 400, .error_body = R"({"error":"invalid_grant"})"});
  auto failed = manager.get_access_token();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), R"(Token refresh failed: {"error":"invalid_grant"})");
  EXPECT_EQ(manager.get_auth_state(), before);
  EXPECT_EQ(store.retrieve_tokens("T:O").value(), saved_before);

  // The status is a success here, but 1.5 is not a whole number of seconds. The reply is refused
  // as a whole, and its new tokens are not used.
  idp.set_behaviour({.expires_in_json = "1.5"});
  EXPECT_EQ(manager.get_access_token().error().message(), "Failed to parse token response");
  EXPECT_EQ(manager.get_auth_state(), before);

  // The provider answers normally again. One more request is enough, so the failures neither used
  // up the saved refresh token nor put off the next try.
  idp.set_behaviour({});
  const auto requests_before = idp.token_requests().size();
  ASSERT_TRUE(manager.get_access_token());
  EXPECT_EQ(idp.token_requests().size(), requests_before + 1);
}

TEST_F(AuthManagerTest, TokenReplyPastItsLimitStoresNoTokens) {
  const char *message = "The token reply from the identity provider is larger than 1 MiB";
  // Eight times the limit, so the reply is well past it and not a borderline case.
  const fakes::HugeBody huge{.size = 8 * auth::token_client::max_reply_bytes, .announced = false};

  AuthManager fresh(config_for(idp.authority()));
  idp.set_behaviour({.huge_body = huge});
  // The limit is checked for both uses of the token endpoint: first the code exchange, then the
  // refresh further down.
  auto signed_in = sign_in(fresh);
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().message(), message);
  // The exchange failed before the recorder was called, so no key was saved for an account without
  // tokens.
  EXPECT_TRUE(recorded.empty());
  EXPECT_FALSE(fresh.get_auth_state().is_authenticated);
  EXPECT_TRUE(keyring_test::raw_secrets("tenant-1:object-1").empty());

  AuthManager manager(config_for(idp.authority()));
  idp.set_behaviour({});
  restore_with_expiry(manager, unix_now() + 10);
  const auto before = manager.get_auth_state();
  const auto saved_before = store.retrieve_tokens("T:O").value();
  idp.set_behaviour({.huge_body = huge});
  auto refreshed = manager.get_access_token();
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message(), message);
  EXPECT_EQ(manager.get_auth_state(), before);
  EXPECT_EQ(store.retrieve_tokens("T:O").value(), saved_before);
}

// The provider grants new tokens but they cannot be saved. The caller gets the error and not the
// new token, and the account goes on with the old set, so memory and keyring still agree.
TEST_F(AuthManagerTest, FailedStoreOfRefreshedTokensKeepsTheOldOnes) {
  AuthManager manager(config_for(idp.authority()));
  restore_with_expiry(manager, unix_now() + 10);
  const auto before = manager.get_auth_state();
  // Locked after the restore, which needs to read the entry, and unlocked before the checks that
  // read it again.
  keyring_test::lock_keyring();
  auto failed = manager.get_access_token();
  keyring_test::unlock_keyring();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed to store tokens in keyring");
  EXPECT_EQ(manager.get_auth_state(), before);
  EXPECT_EQ(store.retrieve_tokens("T:O").value().access_token, "old-access");
}

TEST_F(AuthManagerTest, RefreshOnItsWayDuringASignOutDoesNotBringTheAccountBack) {
  GatedTokenEndpoint gate;
  AuthManager manager(config_for(gate.authority()));
  // Expired by one second, so get_access_token has to send a refresh, which the gate then holds.
  ASSERT_TRUE(store.store_tokens("T:O", {"old-access", "old-refresh", "id", unix_now() - 1}));
  ASSERT_TRUE(manager.restore_auth("T:O"));

  // Runs on a thread of its own, since the call cannot return before the gate opens.
  auto refresh = std::async(std::launch::async, [&] { return manager.get_access_token(); });
  ASSERT_TRUE(gate.wait_for_request());
  // The gate is still closed, so the sign-out must finish without waiting for the refresh. A
  // manager that kept its lock during the request would block here.
  ASSERT_TRUE(manager.sign_out_with_stored_identity("T:O"));
  gate.open();
  ASSERT_EQ(refresh.wait_for(20s), std::future_status::ready);

  // The provider did grant tokens, but their account is gone. They are neither returned nor saved,
  // as the empty keyring entry shows.
  auto late = refresh.get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "No active authentication");
  EXPECT_FALSE(manager.get_auth_state().is_authenticated);
  EXPECT_TRUE(keyring_test::raw_secrets("T:O").empty());
}

TEST_F(AuthManagerTest, RefreshOnItsWayDuringAnotherSignInLeavesTheNewAccountActive) {
  GatedTokenEndpoint gate;
  // The refresh goes to the gate; the new sign-in to the fake provider.
  AuthManager manager(config_for(gate.authority()));
  ASSERT_TRUE(store.store_tokens("T:O", {"old-access", "old-refresh", "id", unix_now() - 1}));
  ASSERT_TRUE(manager.restore_auth("T:O"));

  auto refresh = std::async(std::launch::async, [&] { return manager.get_access_token(); });
  ASSERT_TRUE(gate.wait_for_request());
  // An hour is left on these tokens, so the last get_access_token below returns b-access without
  // another request.
  AuthManager::Restored second{{"T2", "O2", std::nullopt, std::nullopt},
                               {"b-access", "b-refresh", "id", unix_now() + 3600}};
  ASSERT_TRUE(store.store_tokens("T2:O2", second.tokens));
  // The second account becomes active through a restore from the keyring while the refresh for T:O
  // is still held.
  ASSERT_TRUE(manager.restore_auth("T2:O2"));
  gate.open();
  ASSERT_EQ(refresh.wait_for(20s), std::future_status::ready);

  // The call began for T:O, so it fails; it must return neither the late token nor the one of the
  // account that is active now.
  EXPECT_FALSE(refresh.get());
  EXPECT_EQ(manager.get_auth_state().identity, second.identity);
  EXPECT_EQ(manager.get_access_token().value(), "b-access");
  // The earlier account's entry keeps what it had: the late tokens are dropped.
  EXPECT_EQ(store.retrieve_tokens("T:O").value().access_token, "old-access");
}

TEST_F(AuthManagerTest, RestoreReadsTheEntryBeforeItSplitsTheKey) {
  AuthManager manager(config_for(idp.authority()));
  struct Case {
    std::string key;
    bool saved;
    std::string error; // empty: restored
  };
  // A valid key has exactly one colon, and the parts may be empty: ":" gives two empty strings.
  // The key a:b:c is there twice to show the order: with an entry the format is refused, without
  // one the missing entry is reported first.
  const std::vector<Case> cases = {
      {"T:O", true, ""},
      {":", true, ""},
      {"no-colon", true, "Invalid identity key format"},
      {"a:b:c", true, "Invalid identity key format"},
      {"a:b:c", false, "Failed to retrieve tokens from keyring"},
      {"T:missing", false, "Failed to retrieve tokens from keyring"},
  };
  // One manager serves all the cases, so a failed restore can also be seen to leave the account of
  // an earlier case alone.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    keyring_test::clear_service();
    const AuthTokens tokens{"a", "r", "i", 5};
    if (c.saved) {
      ASSERT_TRUE(store.store_tokens(c.key, tokens));
    }
    auto restored = manager.restore_auth(c.key);
    if (c.error.empty()) {
      ASSERT_TRUE(restored) << restored.error().describe();
      EXPECT_EQ(restored->tokens, tokens);
      EXPECT_EQ(manager.get_auth_state().last_token_refresh, 5);
    } else {
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error().message(), c.error);
    }
  }
  // The key ":" was the last to be restored, hence the empty tid and oid; the four failures after
  // it changed nothing.
  EXPECT_EQ(manager.get_auth_state().identity, (UserIdentity{"", "", std::nullopt, std::nullopt}));
}

// The key passed in is a fallback for when the manager holds no account, so an active T:O is
// deleted even though S:K is given.
TEST_F(AuthManagerTest, SignOutDeletesTheActiveAccountsEntryElseTheStoredOne) {
  AuthManager manager(config_for(idp.authority()));
  ASSERT_TRUE(store.store_tokens("T:O", {"a", "r", "i", 5}));
  ASSERT_TRUE(store.store_tokens("S:K", {"a", "r", "i", 5}));
  ASSERT_TRUE(manager.restore_auth("T:O"));

  // The active account wins over the stored key.
  ASSERT_TRUE(manager.sign_out_with_stored_identity("S:K"));
  EXPECT_TRUE(keyring_test::raw_secrets("T:O").empty());
  EXPECT_EQ(keyring_test::raw_secrets("S:K").size(), 1u);
  EXPECT_FALSE(manager.get_auth_state().is_authenticated);

  // No account is active any more, so the same call now deletes the entry of S:K. With neither an
  // account nor a key, sign-out has nothing to delete and succeeds.
  ASSERT_TRUE(manager.sign_out_with_stored_identity("S:K"));
  EXPECT_TRUE(keyring_test::raw_secrets("S:K").empty());
  EXPECT_TRUE(manager.sign_out_with_stored_identity(std::nullopt));
}

TEST_F(AuthManagerTest, RefusedDeletionKeepsTheAccountSignedIn) {
  AuthManager manager(config_for(idp.authority()));
  ASSERT_TRUE(store.store_tokens("T:O", {"a", "r", "i", 5}));
  ASSERT_TRUE(manager.restore_auth("T:O"));
  // The manager may forget the account only after its entry is deleted; otherwise the tokens would
  // stay in the keyring with no account to show for them.
  keyring_test::lock_keyring();
  auto failed = manager.sign_out_with_stored_identity("T:O");
  keyring_test::unlock_keyring();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Failed to delete tokens from keyring");
  EXPECT_TRUE(manager.get_auth_state().is_authenticated);
}

} // namespace

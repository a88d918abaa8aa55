/*
 * Runs get_auth_state and sign_out through the command layer and checks their replies together
 * with what is left in the database and the keyring. Most sign-ins here are made by saved_sign_in,
 * which writes a keyring entry and two metadata keys; the next get_auth_state restores them into
 * the shared manager. Where a test needs a manager that holds no account yet, it calls
 * restore_manager_if_needed directly on a new one. The keyring lives outside the test database, so
 * the fixture empties it separately.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/auth_manager.h"
#include "command_fixture.h"
#include "commands/auth/auth_commands.h"
#include "db/repository/metadata_repository.h"
#include "fake_identity_provider.h"
#include "keyring_fixture.h"

namespace {

using auth::AuthManager;
using auth::AuthTokens;
using db::repository::MetadataRepository;

// The authority is the one setting that varies, so that a manager can be pointed at the fake
// provider of its own test.
auth::AuthConfig config_for(const std::string &authority) {
  return auth::AuthConfig{"client-1",
                          "common",
                          authority,
                          "http://127.0.0.1:8765/auth/callback",
                          {"openid", "profile", "email", "offline_access", "api://notes/x"}};
}

// The sign-in commands over a real database file, the test session's
// keyring and a fake identity provider; the manager is the shared one that
// the dispatcher hands out, and `restart` replaces it by a new one over the
// same database and keyring, as a new start of the application would.
class AuthCommandsTest : public CommandTest {
protected:
  // The keyring is emptied before the test as well as after it, since a run that stopped early
  // would leave entries behind. The manager is registered before the first command, so the
  // commands and the direct checks on manager_ see one object.
  void SetUp() override {
    CommandTest::SetUp();
    keyring_test::clear_service();
    state_->manage(manager_);
  }
  void TearDown() override {
    keyring_test::clear_service();
    CommandTest::TearDown();
  }

  // A fresh manager as after a restart (the registry keeps its first object,
  // so the direct calls below take the manager as a parameter).
  std::shared_ptr<AuthManager> restart() {
    return std::make_shared<AuthManager>(config_for(idp_.authority()));
  }

  // Reads the metadata table directly, past the commands, so a test sees what was really saved.
  // nullopt means that the key is absent.
  std::optional<std::string> key(std::string_view name) {
    return MetadataRepository(*db_).get(name).value();
  }
  // What a sign-in leaves behind.
  void saved_sign_in(const std::string &identity_key, const AuthTokens &tokens) {
    // The entry and both keys use the same identity key, as the restore looks up the entry by the
    // key it finds in the metadata. A failed ASSERT leaves this helper but does not stop the
    // calling test.
    ASSERT_TRUE(store_.store_tokens(identity_key, tokens));
    const MetadataRepository metadata(*db_);
    ASSERT_TRUE(metadata.set("auth_identity_key", identity_key));
    ASSERT_TRUE(metadata.set("active_owner_id", identity_key));
  }
  std::vector<std::string> note_titles() {
    // EXPECT is used because ASSERT needs a function that returns void.
    const auto reply = call("get_all_notes", "{}");
    EXPECT_TRUE(reply.ok) << reply.payload;
    std::vector<std::string> titles;
    for (const auto &note : nlohmann::json::parse(reply.payload))
      titles.push_back(note["title"]);
    return titles;
  }
  // The title is pasted into the JSON as it is, so it must not contain quotes or backslashes.
  void create(const std::string &title) {
    ASSERT_TRUE(call("create_note", R"({"request":{"type":"text","title":")" + title +
                                        R"(","content":"","color":"sand"}})")
                    .ok);
  }

  // Must stay declared above manager_: members are initialised in order of declaration, and the
  // manager's initialiser asks idp_ for its authority.
  fakes::FakeIdentityProvider idp_;
  auth::keyring_store::KeyringStore store_;
  std::shared_ptr<AuthManager> manager_ =
      std::make_shared<AuthManager>(config_for(idp_.authority()));
};

// Replies are compared as whole text, so the order of the fields and the explicit nulls are part
// of what is checked.
constexpr const char *kSignedOut =
    R"({"is_authenticated":false,"identity":null,"last_token_refresh":null})";

TEST_F(AuthCommandsTest, NeverSignedInIsSignedOut) {
  EXPECT_EQ(call("get_auth_state", "{}"), (Answer{true, kSignedOut}));
  // Signing out with nothing saved is a success, not an error.
  EXPECT_EQ(call("sign_out", "{}"), (Answer{true, "null"}));
  EXPECT_EQ(call("get_auth_state", "{}"), (Answer{true, kSignedOut}));
}

TEST_F(AuthCommandsTest, SavedSignInComesBackAfterARestart) {
  // Expired long ago: the expiry plays no part in the restore.
  saved_sign_in("T:O", {"a", "r", "i", 1000});
  // Taken away so that the check below can only pass if the restore itself writes the owner.
  ASSERT_TRUE(MetadataRepository(*db_).remove("active_owner_id"));
  // The key T:O is split at its colon into tid T and oid O. It holds no email or name, so these
  // are null, and last_token_refresh is the saved expiry of 1000.
  EXPECT_EQ(call("get_auth_state", "{}"),
            (Answer{true, R"({"is_authenticated":true,"identity":{"tid":"T","oid":"O",)"
                          R"("email":null,"name":null},"last_token_refresh":1000})"}));
  EXPECT_EQ(key("active_owner_id"), "T:O");

  // Once active, a restore reads nothing: not even a vanished entry matters.
  keyring_test::clear_service();
  EXPECT_TRUE(commands::auth::restore_manager_if_needed(*manager_, *db_));
  EXPECT_TRUE(manager_->get_auth_state().is_authenticated);
}

TEST_F(AuthCommandsTest, SavedSignInThatCannotComeBackIsForgotten) {
  struct Case {
    const char *name;
    std::string identity_key;
    std::optional<std::string> secret; // nullopt: no entry
  };
  // In the last case the secret is complete, so the key with its two colons is the sole reason for
  // the failure. The second case lacks fields, and the bytes of the third are not valid UTF-8.
  const std::vector<Case> cases = {
      {"no entry", "T:O", std::nullopt},
      {"unreadable secret", "T:O", R"({"access_token":"a"})"},
      {"secret that is not text", "T:O", std::string("\xff\xfe", 2)},
      {"malformed key", "a:b:c",
       R"({"access_token":"a","refresh_token":"r","id_token":"i",)"
       R"("expires_at":5})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    keyring_test::clear_service();
    if (c.secret)
      keyring_test::put_raw(c.identity_key, *c.secret);
    const MetadataRepository metadata(*db_);
    ASSERT_TRUE(metadata.set("auth_identity_key", c.identity_key));
    ASSERT_TRUE(metadata.set("active_owner_id", c.identity_key));

    // A manager that already holds an account would skip the restore, so a new one is made for
    // each case.
    auto manager = restart();
    auto restored = commands::auth::restore_manager_if_needed(*manager, *db_);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), "Your saved sign-in has expired. Please sign in again.");
    // Both keys must go: a leftover identity key would make the next restore fail again, and a
    // leftover owner would still name the lost account.
    EXPECT_EQ(key("auth_identity_key"), std::nullopt);
    EXPECT_EQ(key("active_owner_id"), std::nullopt);
    EXPECT_FALSE(manager->get_auth_state().is_authenticated);
  }
  // The command reports that as signed out.
  saved_sign_in("T:gone", {"a", "r", "i", 5});
  keyring_test::clear_service();
  EXPECT_EQ(call("get_auth_state", "{}"), (Answer{true, kSignedOut}));
  EXPECT_EQ(key("auth_identity_key"), std::nullopt);
}

// A locked keyring differs from a missing entry: the tokens may still be there, so the command
// reports an error and the metadata stays for a later try.
TEST_F(AuthCommandsTest, LockedKeyringKeepsTheSavedSignInUntilItOpens) {
  saved_sign_in("T:O", {"a", "r", "i", 5});
  keyring_test::lock_keyring();
  EXPECT_EQ(call("get_auth_state", "{}"),
            (Answer{false, "Failed to retrieve tokens from keyring"}));
  EXPECT_EQ(key("auth_identity_key"), "T:O");
  EXPECT_EQ(key("active_owner_id"), "T:O");

  keyring_test::unlock_keyring();
  // The same manager now succeeds, so the earlier failure was not remembered.
  const auto state = call("get_auth_state", "{}");
  ASSERT_TRUE(state.ok) << state.payload;
  EXPECT_TRUE(nlohmann::json::parse(state.payload)["is_authenticated"].get<bool>());
}

TEST_F(AuthCommandsTest, NoSavedSignInMakesTheLocalOwnerActiveAgain) {
  // An owner without an auth_identity_key: the restore has nothing to bring back, yet succeeds and
  // removes the owner.
  ASSERT_TRUE(MetadataRepository(*db_).set("active_owner_id", "T:O"));
  EXPECT_TRUE(commands::auth::restore_manager_if_needed(*manager_, *db_));
  EXPECT_EQ(key("active_owner_id"), std::nullopt);
}

TEST_F(AuthCommandsTest, DatabaseFailureOfTheRestoreIsTheCommandsError) {
  {
    // The connection is locked just for the raw statement; the block ends, and frees it, before
    // the command runs.
    auto hold = db_->conn()->lock();
    ASSERT_EQ(
        sqlite3_exec(db_->conn()->handle(), "DROP TABLE sync_metadata", nullptr, nullptr, nullptr),
        SQLITE_OK);
  }
  // The database's own message (any code the store appends aside).
  const auto failed = call("get_auth_state", "{}");
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.payload.starts_with("no such table: sync_metadata")) << failed.payload;
}

TEST_F(AuthCommandsTest, SignOutDeletesTheEntryAndTheLocalNotesReturn) {
  create("local note");
  saved_sign_in("T:O", {"a", "r", "i", 5});
  // Makes the manager hold T:O, so the sign-out below starts from an active account and not from
  // the stored key alone.
  ASSERT_TRUE(call("get_auth_state", "{}").ok);
  // The local note is hidden, not deleted: it is listed again after the sign-out.
  EXPECT_TRUE(note_titles().empty());
  create("account note");
  EXPECT_EQ(note_titles(), std::vector<std::string>{"account note"});

  EXPECT_EQ(call("sign_out", "{}"), (Answer{true, "null"}));
  EXPECT_TRUE(keyring_test::raw_secrets("T:O").empty());
  EXPECT_EQ(key("auth_identity_key"), std::nullopt);
  EXPECT_EQ(key("active_owner_id"), std::nullopt);
  EXPECT_EQ(call("get_auth_state", "{}"), (Answer{true, kSignedOut}));
  EXPECT_EQ(note_titles(), std::vector<std::string>{"local note"});

  // Twice in a row is fine; the account's notes wait for its next sign-in.
  EXPECT_EQ(call("sign_out", "{}"), (Answer{true, "null"}));
  saved_sign_in("T:O", {"a", "r", "i", 5});
  ASSERT_TRUE(call("get_auth_state", "{}").ok);
  EXPECT_EQ(note_titles(), std::vector<std::string>{"account note"});
}

// No get_auth_state comes first, so the manager holds no account and the entry to delete can be
// found only through the saved auth_identity_key.
TEST_F(AuthCommandsTest, SignOutBeforeAnyRestoreDeletesTheStoredKeysEntry) {
  saved_sign_in("T:O", {"a", "r", "i", 5});
  EXPECT_EQ(call("sign_out", "{}"), (Answer{true, "null"}));
  EXPECT_TRUE(keyring_test::raw_secrets("T:O").empty());
  EXPECT_EQ(key("auth_identity_key"), std::nullopt);
}

TEST_F(AuthCommandsTest, RefusedDeletionKeepsEverythingSignedIn) {
  saved_sign_in("T:O", {"a", "r", "i", 5});
  ASSERT_TRUE(call("get_auth_state", "{}").ok);
  // Locked only after the restore, which has to read the entry. The failed deletion must leave
  // metadata, manager and entry in agreement, so that the sign-out can be tried again.
  keyring_test::lock_keyring();
  EXPECT_EQ(call("sign_out", "{}"), (Answer{false, "Failed to delete tokens from keyring"}));
  keyring_test::unlock_keyring();
  EXPECT_EQ(key("auth_identity_key"), "T:O");
  EXPECT_EQ(key("active_owner_id"), "T:O");
  EXPECT_TRUE(manager_->get_auth_state().is_authenticated);
  EXPECT_EQ(keyring_test::raw_secrets("T:O").size(), 1u);
}

} // namespace

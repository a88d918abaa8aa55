#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "commands/sync/sync_commands.h"
#include "db/repository/metadata_repository.h"
#include "fake_notes_service.h"
#include "sign_in_fixture.h"

namespace {

using db::repository::MetadataRepository;

// The host's commands as the page calls them, signed in through the fake
// provider against a keyring of their own, syncing with the fake service.
class SignedInSyncTest : public SignInTest {
protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (HasFatalFailure())
      return;
    state_->manage(std::make_shared<commands::sync::SyncCommandState>());
  }
  void TearDown() override {
    SignInTest::TearDown();
    unsetenv("VITE_NOTES_API_BASE_URL");
  }

  Answer run(const std::string &name, const std::string &args = "{}") {
    return settle(start(name, args));
  }

  // Signs in as the page and the browser do.
  void sign_in_through_the_browser() {
    const auto started = run("start_auth_flow");
    ASSERT_TRUE(started.ok) << started.payload;
    const std::string url = nlohmann::json::parse(started.payload)["authorization_url"];
    auto completed = start("complete_auth_flow");
    ASSERT_EQ(browse(url), auth::loopback::success_page);
    const auto answer = settle(std::move(completed));
    ASSERT_TRUE(answer.ok) << answer.payload;

    // The service takes the account's access token as the provider issued it.
    const auto saved = auth::keyring_store::KeyringStore().retrieve_tokens("tenant-1:object-1");
    ASSERT_TRUE(saved);
    service_.emplace(saved->access_token);
    setenv("VITE_NOTES_API_BASE_URL", service_->base_url().c_str(), 1);
    token_ = saved->access_token;
  }

  std::optional<fakes::FakeNotesService> service_;
  std::string token_;
};

TEST_F(SignedInSyncTest, ASignedInAccountsNotesReachTheServiceAndComeBack) {
  sign_in_through_the_browser();
  ASSERT_TRUE(run("create_note", R"({"request":{"id":"n1","type":"text","title":"Mine",)"
                                 R"("content":"","color":"sand"}})")
                  .ok);
  EXPECT_EQ(run("get_sync_state"), (Answer{true, R"({"pending_count":1})"}));
  service_->put_note(fakes::FakeNotesService::make_note("elsewhere", "From the phone", 2));

  EXPECT_EQ(run("trigger_sync"),
            (Answer{true, R"({"notes_pulled":1,"notes_pushed":1,"conflicts":0,"errors":[]})"}));
  EXPECT_EQ(run("get_sync_state"), (Answer{true, R"({"pending_count":0})"}));
  EXPECT_EQ((*service_->note("n1"))["title"], "Mine");
  for (const auto &request : service_->requests())
    EXPECT_EQ(request.authorization, "Bearer " + token_);
  const auto listed = nlohmann::json::parse(run("get_all_notes", "{}").payload);
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_TRUE(*MetadataRepository(*db_).get("last_sync_at:tenant-1:object-1"));

  // Signed out, the account's notes are out of sight and the local owner's
  // cycle has no token to send.
  EXPECT_EQ(run("sign_out"), (Answer{true, "null"}));
  EXPECT_EQ(run("get_all_notes", "{}"), (Answer{true, "[]"}));
  EXPECT_EQ(run("trigger_sync"),
            (Answer{true, R"({"notes_pulled":0,"notes_pushed":0,"conflicts":0,)"
                          R"("errors":["Pull failed: No active authentication"]})"}));
}

TEST_F(SignedInSyncTest, TheCyclesTimeLimitCoversATokenRefreshWhichStillEndsAndIsSaved) {
  using namespace std::chrono_literals;
  // Tokens that expire within the refresh margin: every request refreshes
  // first.
  fakes::FakeIdentityProvider::Behaviour behaviour;
  behaviour.expires_in_json = "60";
  idp_.set_behaviour(behaviour);
  sign_in_through_the_browser();
  const auto before = auth::keyring_store::KeyringStore().retrieve_tokens("tenant-1:object-1");
  ASSERT_TRUE(before);
  // The provider answers the refresh long after the cycle's limit.
  behaviour.stall = 6s;
  idp_.set_behaviour(behaviour);

  commands::sync::SyncCommandState state(commands::sync::SyncLimits{.cycle = 300ms});
  auto cycle = commands::sync::begin_trigger_sync(state, db_, manager_);
  ASSERT_TRUE(cycle) << cycle.error().describe();
  auto ran = std::async(std::launch::async, [&] { return std::move(*cycle).run(); });
  ASSERT_EQ(ran.wait_for(4s), std::future_status::ready) << "the cycle waited out the refresh";
  const auto outcome = ran.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Sync timed out after 35 seconds");
  EXPECT_TRUE(state.sync_lock->try_acquire());
  EXPECT_EQ(service_->request_count(), 0u);
  EXPECT_FALSE(*MetadataRepository(*db_).get("last_sync_at:tenant-1:object-1"));

  // The refresh goes on to its end: the rotated tokens are saved, not lost,
  // and the manager holds them once it has written them (just after).
  const auto until = std::chrono::steady_clock::now() + 15s;
  std::optional<auth::AuthTokens> saved;
  while (std::chrono::steady_clock::now() < until) {
    auto read = auth::keyring_store::KeyringStore().retrieve_tokens("tenant-1:object-1");
    if (read && read->refresh_token != before->refresh_token) {
      saved = std::move(*read);
      if (manager_->get_auth_state().last_token_refresh == saved->expires_at)
        break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(saved) << "the refresh was not carried to its end";
  EXPECT_EQ(manager_->get_auth_state().last_token_refresh, saved->expires_at);
}

TEST_F(SignedInSyncTest, CommandsRefuseWhileTheAccountAndTheActiveOwnerDisagree) {
  sign_in_through_the_browser();
  ASSERT_TRUE(MetadataRepository(*db_).set("active_owner_id", "tenant-2:object-2"));
  const Answer refused{
      false, "The signed-in account is not the active owner of the notes. Please sign in again."};
  EXPECT_EQ(run("trigger_sync"), refused);
  EXPECT_EQ(run("get_sync_state"), refused);
  EXPECT_EQ(run("get_voice_recording", R"({"noteId":"v"})"), refused);
  EXPECT_EQ(run("get_voice_note_details", R"({"noteId":"v"})"), refused);
  EXPECT_EQ(service_->request_count(), 0u);
  // The refusal let the permit go.
  ASSERT_TRUE(MetadataRepository(*db_).set("active_owner_id", "tenant-1:object-1"));
  EXPECT_TRUE(run("trigger_sync").ok);
}

} // namespace

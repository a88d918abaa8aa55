#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/auth_manager.h"
#include "command_fixture.h"
#include "commands/auth/auth_commands.h"
#include "commands/sync/sync_commands.h"
#include "config.h"
#include "db/repository/metadata_repository.h"
#include "fake_identity_provider.h"
#include "fake_notes_service.h"
#include "keyring_fixture.h"

namespace {

using namespace std::chrono_literals;
using db::repository::MetadataRepository;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The host's commands as the page calls them, signed in through the fake
// provider against a keyring of their own, syncing with the fake service.
class SignedInSyncTest : public CommandTest {
protected:
  void SetUp() override {
    CommandTest::SetUp();
    keyring_test::clear_service();
    port_ = free_port();
    redirect_ = "http://127.0.0.1:" + std::to_string(port_) + "/auth/callback";
    setenv("VITE_ENTRA_AUTHORITY", idp_.authority().c_str(), 1);
    setenv("VITE_ENTRA_CLIENT_ID", "client-1", 1);
    setenv("VITE_OAUTH_REDIRECT_URI", redirect_.c_str(), 1);
    state_->manage(std::make_shared<auth::AuthManager>(config::auth_config().value()));
    state_->manage(pkce_);
    state_->manage(std::make_shared<commands::sync::SyncCommandState>());
  }
  void TearDown() override {
    pkce_->close();
    CommandTest::TearDown();
    for (const char *name : {"VITE_ENTRA_AUTHORITY", "VITE_ENTRA_CLIENT_ID",
                             "VITE_OAUTH_REDIRECT_URI", "VITE_NOTES_API_BASE_URL"})
      unsetenv(name);
    keyring_test::clear_service();
  }

  std::future<Answer> start(const std::string &name, const std::string &args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    dispatcher_.dispatch(name, args, [promise](bool ok, std::string payload) {
      promise->set_value({ok, std::move(payload)});
    });
    return answer;
  }
  Answer settle(std::future<Answer> answer) {
    if (answer.wait_for(20s) != std::future_status::ready)
      return {false, "no answer within 20 s"};
    return answer.get();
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
    const std::string origin = "http://127.0.0.1:" + std::to_string(idp_.port());
    httplib::Client provider("127.0.0.1", idp_.port());
    provider.set_read_timeout(5, 0);
    const auto to_provider = provider.Get(url.substr(origin.size()));
    ASSERT_TRUE(to_provider && to_provider->status == 302);
    const auto location = to_provider->get_header_value("Location");
    httplib::Client back("127.0.0.1", port_);
    back.set_read_timeout(5, 0);
    const std::string back_origin = "http://127.0.0.1:" + std::to_string(port_);
    ASSERT_TRUE(back.Get(location.substr(back_origin.size())));
    const auto answer = settle(std::move(completed));
    ASSERT_TRUE(answer.ok) << answer.payload;

    // The service takes the account's access token as the provider issued it.
    const auto saved = auth::keyring_store::KeyringStore().retrieve_tokens("tenant-1:object-1");
    ASSERT_TRUE(saved);
    service_.emplace(saved->access_token);
    setenv("VITE_NOTES_API_BASE_URL", service_->base_url().c_str(), 1);
    token_ = saved->access_token;
  }

  fakes::FakeIdentityProvider idp_;
  std::optional<fakes::FakeNotesService> service_;
  std::string token_;
  std::uint16_t port_ = 0;
  std::string redirect_;
  std::shared_ptr<commands::auth::PkceState> pkce_ = std::make_shared<commands::auth::PkceState>();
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

/*
 * Tests the sync commands on two levels. Some tests take a cycle straight from begin_sync_cycle
 * and run it on a thread of their own; others send named commands through a dispatcher whose
 * runtime has one thread of each kind. A fake notes service answers late on request, which holds a
 * cycle in its network wait while the test tries the lock, other commands or an owner change.
 * Whether a cycle ran to its end is read from the last_sync_at entry in the device's database, and
 * the fate of its changes from the queue.
 */
#include <future>
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/host_commands.h"
#include "commands/sync/sync_commands.h"
#include "config.h"
#include "sync_fixture.h"

namespace {

using commands::sync::SyncCommandState;
using fakes::FakeNotesService;
using sync_test::Device;

using namespace std::chrono_literals;

// The two arguments of a command's reply callback. The defaulted comparison lets a test match flag
// and text in one EXPECT_EQ, and the stream operator below makes a mismatch readable, such as
// "error Sync already in progress".
struct Answer {
  bool ok;
  std::string payload;
  bool operator==(const Answer &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Answer &a) {
  return os << (a.ok ? "ok " : "error ") << a.payload;
}

// The token is read once, when the source is built, and kept in the closure. Each later call hands
// out that same token without waiting, so the stop token has nothing to interrupt.
api::AccessTokenSource token_of(const FakeNotesService &service) {
  return [token = service.token()](std::stop_token) { return util::Result<std::string>(token); };
}

// The notes service's address for the commands that read it from the settings.
class BaseUrl {
public:
  // The environment belongs to the whole process and an existing value is overwritten. The
  // destructor removes the variable instead of restoring it, so two of these must not overlap: the
  // first to go would take the address from the other.
  explicit BaseUrl(const std::string &url) {
    setenv(std::string(config::notes_api_base_url_var).c_str(), url.c_str(), 1);
  }
  ~BaseUrl() { unsetenv(std::string(config::notes_api_base_url_var).c_str()); }
};

TEST(TriggerSync, ACycleHeldPastItsLimitIsStoppedAndOnlyThenFreesTheLock) {
  FakeNotesService service;
  const BaseUrl url(service.base_url());
  Device a(service);
  a.create("n", "waiting");
  SyncCommandState state(commands::sync::SyncLimits{.cycle = 300ms});
  // The service answers long after the cycle's limit, and long before the
  // client's own time-out would end the wait.
  service.set_slow_delay(20s);
  service.set_fault(FakeNotesService::Fault::slow);

  // The lock is taken here and not in run(): the second call is refused although the first cycle
  // has not started running.
  auto cycle = commands::sync::begin_sync_cycle(state, a.shared_db(), token_of(service));
  ASSERT_TRUE(cycle) << cycle.error().describe();
  auto second = commands::sync::begin_sync_cycle(state, a.shared_db(), token_of(service));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Sync already in progress");

  // Runs on another thread so that the wait can be bounded. The future is declared after the
  // cycle, the state and the service, and its destructor waits for the task, so a failed assertion
  // still cannot destroy them under a running cycle.
  auto ran = std::async(std::launch::async, [&] { return std::move(*cycle).run(); });
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready) << "the transfer was not aborted";
  auto outcome = ran.get();
  ASSERT_FALSE(outcome);
  // The text is fixed: it says 35 seconds although the limit set above is 300 ms.
  EXPECT_EQ(outcome.error().message(), "Sync timed out after 35 seconds");
  // run() was called on the cycle in place, so the object still exists. Assigning an error
  // destroys it, and with it whatever hold it has on the lock, before try_acquire below.
  cycle = std::unexpected(util::Error("dropped"));

  // Free again, nothing recorded for the stopped cycle.
  EXPECT_TRUE(state.sync_lock->try_acquire());
  // The star unwraps the result of the read; what is tested is whether an entry was found.
  EXPECT_FALSE(*db::repository::MetadataRepository(a.db()).get("last_sync_at:tenant-1:object-1"));
  const auto queue = a.queue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].retry_count, 0);
  EXPECT_FALSE(queue[0].last_error);
}

TEST(TriggerSync, AnOwnerChangeWaitsForTheRunningCycle) {
  FakeNotesService service;
  const BaseUrl url(service.base_url());
  Device a(service);
  SyncCommandState state(commands::sync::SyncLimits{.cycle = 10s});
  service.set_slow_delay(300ms);
  // One late answer of 300 ms, far inside the 10 s limit, so this cycle succeeds.
  service.set_fault(FakeNotesService::Fault::slow, 1);
  auto cycle = commands::sync::begin_sync_cycle(state, a.shared_db(), token_of(service));
  ASSERT_TRUE(cycle);
  std::thread runner([&] {
    auto result = std::move(*cycle).run();
    EXPECT_TRUE(result) << result.error().describe();
    // Dropping the cycle on the runner's thread is what lets the waiting hold_for_owner_change go
    // on.
    cycle = std::unexpected(util::Error("dropped"));
  });
  // The cycle must be in its transfer before the hold is asked for, or there would be nothing to
  // wait for.
  ASSERT_TRUE(sync_test::wait_for_requests(service, "GET"));
  auto hold = state.hold_for_owner_change();
  ASSERT_TRUE(hold);
  // The permit came back only once the cycle had done all its work.
  EXPECT_TRUE(*db::repository::MetadataRepository(a.db()).get("last_sync_at:tenant-1:object-1"));
  // The hold is still in scope, so a new cycle meets the same refusal as during a sync.
  auto refused = commands::sync::begin_sync_cycle(state, a.shared_db(), token_of(service));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Sync already in progress");
  runner.join();
}

// The host's dispatcher with one worker, one store thread and one network
// thread: a command that held its worker through a network wait would stop
// every other command.
class SyncDispatchTest : public ::testing::Test {
protected:
  SyncDispatchTest() : url_(service_.base_url()) {
    runtime_ = std::make_shared<commands::Runtime>(1, 1, 1);
    registry_ = std::make_shared<commands::StateRegistry>();
    registry_->manage(device_.shared_db());
    auto settings = config::auth_config();
    registry_->manage(std::make_shared<auth::AuthManager>(std::move(*settings)));
    // Commands and tests share this one state: a test that calls find gets the lock trigger_sync
    // uses.
    registry_->manage(std::make_shared<SyncCommandState>());
    dispatcher_ = std::make_shared<commands::Dispatcher>(runtime_, registry_);
    commands::register_host_commands(*dispatcher_);
  }
  // Runs before any member is destroyed, so the runtime is shut down while the registry, device
  // and service still exist.
  ~SyncDispatchTest() override { runtime_->shutdown(); }

  // The callback shares ownership of the promise, so a late answer still has somewhere to go after
  // the caller gave up. A future from a promise does not block when destroyed. The callback must
  // run once: a second set_value would throw.
  std::future<Answer> start(const std::string &name, const std::string &args = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    dispatcher_->dispatch(name, args, [promise](bool ok, std::string payload) {
      promise->set_value({ok, std::move(payload)});
    });
    return answer;
  }
  // A missing answer becomes a failed Answer after 10 s, so a blocked worker shows up as a failed
  // comparison and not as a hanging test.
  Answer call(const std::string &name, const std::string &args = "{}") {
    auto answer = start(name, args);
    if (answer.wait_for(10s) != std::future_status::ready)
      return {false, "no answer within 10 s"};
    return answer.get();
  }

  // The order matters: url_ and device_ are built from service_, and members are destroyed in
  // reverse, so the service goes last.
  FakeNotesService service_;
  BaseUrl url_;
  Device device_{service_, ""};
  std::shared_ptr<commands::Runtime> runtime_;
  std::shared_ptr<commands::StateRegistry> registry_;
  std::shared_ptr<commands::Dispatcher> dispatcher_;
};

TEST_F(SyncDispatchTest, WithoutASignInTheCycleRunsForTheLocalOwnerAndReportsTheTokenError) {
  device_.create("n", "local");
  EXPECT_EQ(call("get_sync_state"), (Answer{true, R"({"pending_count":1})"}));
  // The command itself succeeds. The failed pull is listed in errors, while the failed push is
  // seen only in the queue entry checked below.
  EXPECT_EQ(call("trigger_sync"),
            (Answer{true, R"({"notes_pulled":0,"notes_pushed":0,"conflicts":0,)"
                          R"("errors":["Pull failed: No active authentication"]})"}));
  // The change was tried and rescheduled; nothing reached the service.
  const auto queue = device_.queue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].retry_count, 1);
  EXPECT_EQ(queue[0].last_error, "No active authentication");
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_TRUE(*db::repository::MetadataRepository(device_.db()).get("last_sync_at:local"));
}

TEST_F(SyncDispatchTest, ASyncAskedForAsSoonAsTheReplyArrivesRuns) {
  const auto state = registry_->find<SyncCommandState>();
  struct Seen {
    Answer answer;
    bool lock_free;
  };
  auto seen = std::make_shared<std::promise<Seen>>();
  auto first = seen->get_future();
  // The permit from try_acquire is a temporary that ends with its statement. Only the bool is
  // kept, so the probe does not block the sync sent afterwards.
  dispatcher_->dispatch("trigger_sync", "{}", [seen, state](bool ok, std::string payload) {
    // What a trigger_sync sent the moment the reply arrives meets first.
    const bool free = state->sync_lock->try_acquire().has_value();
    seen->set_value({{ok, std::move(payload)}, free});
  });
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  const Seen replied = first.get();
  EXPECT_TRUE(replied.answer.ok) << replied.answer.payload;
  EXPECT_TRUE(replied.lock_free) << "the lock was still held when the reply was handed on";
  const Answer again = call("trigger_sync");
  EXPECT_TRUE(again.ok) << again.payload;
}

TEST_F(SyncDispatchTest, NoteCommandsAnswerWhileASyncWaitsOnASlowService) {
  // The sync of a signed-in account, wired as the host wires trigger_sync.
  auto state = registry_->find<SyncCommandState>();
  dispatcher_->add_network(
      "test_sync", [this, state](const commands::Call &) -> util::Result<commands::NetworkWork> {
        // The lock is taken before any network work is handed back. A second test_sync is
        // therefore refused at once, although the only network thread is busy with the first.
        auto cycle =
            TRY(commands::sync::begin_sync_cycle(*state, device_.shared_db(), token_of(service_)));
        return commands::NetworkWork(
            [cycle = std::move(cycle)](std::stop_token stop) mutable -> util::Result<std::string> {
              return commands::to_reply(std::move(cycle).run(std::move(stop)));
            });
      });
  // Five seconds is meant to outlast the commands below; the zero wait further down checks that
  // the sync was indeed still held.
  service_.set_slow_delay(5s);
  service_.set_fault(FakeNotesService::Fault::slow, 1);
  auto sync = start("test_sync");
  ASSERT_TRUE(sync_test::wait_for_requests(service_, "GET"));

  // While the listing request waits, the one worker serves the page.
  const Answer created =
      call("create_note", R"({"request":{"id":"n1","type":"text",)"
                          R"("title":"meanwhile","content":"","color":"sand"}})");
  EXPECT_TRUE(created.ok) << created.payload;
  EXPECT_TRUE(call("get_all_notes").ok);
  EXPECT_EQ(call("get_sync_state"), (Answer{true, R"({"pending_count":1})"}));
  EXPECT_EQ(call("test_sync"), (Answer{false, "Sync already in progress"}));
  EXPECT_EQ(sync.wait_for(0s), std::future_status::timeout) << "the sync was not held";

  // A sign-out waits for the cycle, so that nothing it pulls is filed under
  // the local owner.
  auto signed_out = start("sign_out");
  ASSERT_EQ(signed_out.wait_for(15s), std::future_status::ready);
  // The cycle had done all its work; its reply may still be on its way.
  EXPECT_TRUE(*db::repository::MetadataRepository(device_.db()).get("last_sync_at:local"))
      << "the sign-out did not wait";
  EXPECT_EQ(signed_out.get(), (Answer{true, "null"}));
  ASSERT_EQ(sync.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(sync.get().ok);
}

TEST_F(SyncDispatchTest, VoiceCommandsWithoutASignInAskForOne) {
  for (const char *name : {"get_voice_recording", "get_voice_note_details"}) {
    EXPECT_EQ(call(name, R"({"noteId":"v"})"), (Answer{false, "No active authentication"})) << name;
    // The argument is checked before the account: without noteId the answer names the key, not the
    // sign-in.
    EXPECT_EQ(call(name, "{}"),
              (Answer{false, "invalid argument `noteId` for command `" + std::string(name) +
                                 "`: missing required key `noteId`"}));
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST(SyncOwner, AccountAndActiveOwnerMustAgree) {
  FakeNotesService service;
  Device a(service, "");
  auto settings = config::auth_config();
  auth::AuthManager manager(std::move(*settings));
  // With no account and no active owner stored, the two agree. Storing an owner while nobody is
  // signed in breaks the agreement.
  EXPECT_TRUE(commands::sync::check_active_owner(manager, a.db()));
  ASSERT_TRUE(db::repository::MetadataRepository(a.db()).set("active_owner_id", "T:O"));
  auto refused = commands::sync::check_active_owner(manager, a.db());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "The signed-in account is not the active owner of the notes. Please sign in again.");
}

} // namespace

/*
 * Runs sync cycles one at a time under a shared permit and counts queued changes. A trigger_sync
 * call goes in two halves: begin_trigger_sync takes the permit and builds the client, then the
 * SyncCycle it returns carries both to the network pool, where run does the blocking part. The
 * time limit and the runtime's shutdown stop a cycle through the same stop source. An owner change
 * takes the same permit, so it and a cycle exclude each other, while get_sync_state takes none.
 */
#include "commands/sync/sync_commands.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/json_text.h"
#include "commands/auth/auth_commands.h"
#include "commands/dispatcher.h"
#include "commands/notes/voice_commands.h"
#include "commands/owner_change.h"
#include "db/repository/metadata_repository.h"
#include "sync/sync_engine.h"
#include "util/log.h"

namespace commands::sync {
namespace {

using ::norvane::sync::SyncEngine;

// How much longer than a cycle's limit an owner change waits: the stopped
// cycle still has to see its transfer aborted and return.
constexpr std::chrono::seconds kOwnerChangeGrace{5};

util::Result<void> restore(::auth::AuthManager &manager, const db::Database &db) {
  if (auto restored = auth::restore_manager_if_needed(manager, db); !restored)
    return std::unexpected(std::move(restored).error());
  return {};
}

util::Result<std::shared_ptr<const api::NotesApiClient>> make_client(api::AccessTokenSource token,
                                                                     api::ClientTimeouts timeouts) {
  auto client = api::NotesApiClient::from_settings(std::move(token), timeouts);
  if (!client)
    return std::unexpected(std::move(client).error());
  return std::make_shared<const api::NotesApiClient>(std::move(*client));
}

// Requests `stop` when `deadline` passes, unless it is dropped first.
class DeadlineTimer {
public:
  // The thread keeps its own copy of `stop`; copies of a stop_source share one state, so its
  // request reaches the token the engine holds.
  DeadlineTimer(std::chrono::steady_clock::time_point deadline, std::stop_source stop)
      : thread_([this, deadline, stop](std::stop_token dropped) mutable {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          // The predicate is never true, so a spurious wake-up goes back to waiting: just the
          // deadline or a stop request on the thread ends this. The mutex guards no data; the wait
          // needs a lock.
          wake.wait_until(lock, dropped, deadline, [] { return false; });
          // A drop wins over a deadline that passes at the same moment, so `fired_` stays false
          // and the source is left alone.
          if (dropped.stop_requested())
            return;
          fired_.store(true);
          stop.request_stop();
        }) {}

  // Ends the wait and joins; true when the deadline had passed.
  bool finish() {
    thread_.request_stop();
    // Once joined, the thread can no longer set `fired_`, so the value read next is final.
    thread_.join();
    return fired_.load();
  }

private:
  std::atomic<bool> fired_{false};
  // Declared after `fired_`, which the thread writes: the flag exists before the thread starts,
  // and the jthread stops and joins before the flag is destroyed, even if finish was not called.
  std::jthread thread_;
};

} // namespace

// The permit keeps a bare pointer to this lock, so the lock must outlive it.
std::optional<SyncLock::Permit> SyncLock::try_acquire() {
  if (!permit_.try_acquire())
    return std::nullopt;
  return Permit(this);
}

std::optional<SyncLock::Permit> SyncLock::acquire_for(std::chrono::milliseconds limit) {
  if (!permit_.try_acquire_for(limit))
    return std::nullopt;
  return Permit(this);
}

util::Result<std::shared_ptr<void>> SyncCommandState::hold_for_owner_change() const {
  // With the default limits this waits up to 35 + 5 = 40 seconds.
  auto permit = sync_lock->acquire_for(limits.cycle + kOwnerChangeGrace);
  if (!permit)
    return util::fail(std::string(kSyncInProgress));
  // The lock lives as long as the hold.
  struct Hold {
    // Members are destroyed in reverse order, so the permit is released while the lock still
    // exists. Keep `sync_lock` first.
    std::shared_ptr<SyncLock> lock;
    SyncLock::Permit permit;
  };
  // The void pointer still destroys a Hold, so dropping its last copy gives the permit back.
  return std::static_pointer_cast<void>(
      std::make_shared<Hold>(Hold{sync_lock, std::move(*permit)}));
}

void write_json(const SyncResultResponse &response, std::string &out) {
  out += "{\"notes_pulled\":" + std::to_string(response.notes_pulled) +
         ",\"notes_pushed\":" + std::to_string(response.notes_pushed) +
         ",\"conflicts\":" + std::to_string(response.conflicts) + ",\"errors\":[";
  for (std::size_t i = 0; i < response.errors.size(); ++i) {
    if (i != 0)
      out += ',';
    api::json_text::append_string(out, response.errors[i]);
  }
  out += "]}";
}

void write_json(const SyncStateResponse &response, std::string &out) {
  out += "{\"pending_count\":" + std::to_string(response.pending_count) + "}";
}

// Compares keys of the form "tid:oid": tid "t1" and oid "o2" make "t1:o2". Without an identity
// `account` stays empty and can't match a stored key. A failed read is returned as its own error,
// not as a mismatch.
util::Result<void> check_active_owner(::auth::AuthManager &manager, const db::Database &db) {
  const ::auth::AuthState state = manager.get_auth_state();
  std::optional<std::string> account;
  if (state.identity)
    account = state.identity->tid + ":" + state.identity->oid;
  auto owner = db::repository::MetadataRepository(db).get("active_owner_id");
  if (!owner)
    return std::unexpected(std::move(owner).error());
  if (*owner != account)
    return util::fail(std::string(kOwnerMismatch));
  return {};
}

util::Result<SyncResultResponse> SyncCycle::run(std::stop_token shutdown) && {
  // The permit and the client end with this call, before its caller hands
  // the reply on: a trigger_sync sent the moment the reply arrives runs.
  const SyncLock::Permit permit = std::move(permit_);
  // Locals go in reverse order, so the engine, the timer and this client are gone before the
  // permit declared above them is released.
  const auto client = std::move(client_);
  std::stop_source stop;
  // If shutdown was requested already, the callback runs right here and the engine starts with a
  // stopped token. It refers to `stop`, so it must be declared after it.
  const std::stop_callback on_shutdown(shutdown, [&stop] { stop.request_stop(); });
  // The limit counts from here, so time spent queued for a network thread doesn't use it up.
  DeadlineTimer timer(std::chrono::steady_clock::now() + limit_, stop);

  SyncEngine engine(*db_, client, stop.get_token());
  auto result = engine.sync();
  // The cycle has returned: nothing of it runs any more.
  const bool timed_out = timer.finish();
  // A result counts even if the deadline passed while the cycle was finishing. Only a failure is
  // turned into a time-out below; one caused by shutdown before the deadline keeps the engine's
  // error.
  if (result)
    return SyncResultResponse{.notes_pulled = result->notes_pulled,
                              .notes_pushed = result->notes_pushed,
                              .conflicts = result->conflicts,
                              .errors = std::move(result->errors)};
  if (timed_out) {
    util::log::get("sync")->error("Sync cycle stopped at its time limit");
    return util::fail(std::string(kSyncTimedOut));
  }
  return std::unexpected(std::move(result).error());
}

util::Result<SyncCycle> begin_sync_cycle(SyncCommandState &state,
                                         std::shared_ptr<const db::Database> db,
                                         api::AccessTokenSource access_token) {
  auto permit = state.sync_lock->try_acquire();
  if (!permit)
    return util::fail(std::string(kSyncInProgress));
  auto client = TRY(make_client(std::move(access_token), state.limits.client));
  return SyncCycle(std::move(*permit), std::move(db), std::move(client), state.limits.cycle);
}

util::Result<SyncCycle> begin_trigger_sync(SyncCommandState &state,
                                           std::shared_ptr<const db::Database> db,
                                           std::shared_ptr<::auth::AuthManager> manager) {
  // Taken before the account is looked at, so no owner change that uses the hold can come between
  // the owner check and the cycle. A failure below returns and releases it.
  auto permit = state.sync_lock->try_acquire();
  if (!permit)
    return util::fail(std::string(kSyncInProgress));
  auto client = TRY(notes::authenticated_api_client(*db, std::move(manager), state.limits.client));
  return SyncCycle(std::move(*permit), std::move(db), std::move(client), state.limits.cycle);
}

util::Result<SyncStateResponse> get_sync_state(const db::Database &db,
                                               ::auth::AuthManager &manager) {
  // The restore must come first, since the owner check reads the manager's current identity.
  TRY(restore(manager, db));
  TRY(check_active_owner(manager, db));
  // The engine is constructed with a client even for a count, so failing to make one fails the
  // command.
  auto client = TRY(
      make_client([](std::stop_token) { return util::Result<std::string>(std::string()); }, {}));
  const SyncEngine engine(db, std::move(client));
  auto count = engine.get_pending_count();
  if (!count)
    return std::unexpected(std::move(count).error());
  return SyncStateResponse{*count};
}

void register_commands(Dispatcher &dispatcher) {
  dispatcher.add_network("trigger_sync", [](const Call &call) -> util::Result<NetworkWork> {
    auto db = TRY(call.state<db::Database>("db"));
    auto manager = TRY(call.state<::auth::AuthManager>("authManager"));
    auto state = TRY(call.state<SyncCommandState>("syncState"));
    auto cycle = TRY(begin_trigger_sync(*state, std::move(db), std::move(manager)));
    // The work owns the cycle and with it the permit: if it is dropped unrun, destroying the
    // capture frees the permit. It is mutable because run consumes the cycle, so it can run just
    // once.
    return NetworkWork(
        [cycle = std::move(cycle)](std::stop_token stop) mutable -> util::Result<std::string> {
          return to_reply(std::move(cycle).run(std::move(stop)));
        });
  });
  dispatcher.add("get_sync_state", [](const Call &call) -> util::Result<std::string> {
    auto db = TRY(call.state<db::Database>("db"));
    auto manager = TRY(call.state<::auth::AuthManager>("authManager"));
    return to_reply(
        call.runtime().run_blocking([db, manager] { return get_sync_state(*db, *manager); }));
  });
}

} // namespace commands::sync

namespace commands {

// Without a registered sync state the result is an empty hold, not an error. Otherwise the
// returned function shares ownership of the state and takes the permit only when called.
OwnerChangeHold owner_change_hold(const Call &call) {
  auto state = call.state<sync::SyncCommandState>("syncState");
  if (!state)
    return {};
  return [state = std::move(*state)] { return state->hold_for_owner_change(); };
}

} // namespace commands

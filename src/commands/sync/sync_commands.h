#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/notes_api_client.h"
#include "auth/auth_manager.h"
#include "db/database.h"
#include "util/error.h"

namespace commands {
class Dispatcher;
}

// The sync commands of the page: trigger_sync runs one sync cycle at a time
// under a time limit, get_sync_state counts the queued changes.
namespace commands::sync {

// A lock with one permit that is not tied to a thread: trigger_sync takes it
// on a worker and gives it back on the network pool when its cycle has ended.
class SyncLock {
public:
  // Held while it lives; the permit goes back when it is destroyed.
  class Permit {
  public:
    Permit(Permit &&other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Permit &operator=(Permit &&) = delete;
    Permit(const Permit &) = delete;
    Permit &operator=(const Permit &) = delete;
    ~Permit() {
      if (lock_ != nullptr)
        lock_->permit_.release();
    }

  private:
    friend class SyncLock;
    explicit Permit(SyncLock *lock) : lock_(lock) {}
    SyncLock *lock_;
  };

  // The permit when it is free now, else nothing.
  [[nodiscard]] std::optional<Permit> try_acquire();
  // Waits for the permit at most `limit`.
  [[nodiscard]] std::optional<Permit> acquire_for(std::chrono::milliseconds limit);

private:
  std::binary_semaphore permit_{1};
};

struct SyncLimits {
  // The whole cycle, from the start of its queueing step.
  std::chrono::milliseconds cycle{std::chrono::seconds(35)};
  // Each request of the notes-service client.
  api::ClientTimeouts client{};
};

// The shared state that lets one trigger_sync run at a time.
class SyncCommandState {
public:
  explicit SyncCommandState(SyncLimits limits = {}) : limits(limits) {}

  // Taken around every change of the active owner (the end of a sign-in, a
  // sign-out): waits until a running cycle has ended, which its time limit
  // bounds, and keeps a new one from starting until the hold is dropped, so
  // that no note pulled for one account is filed under another. "Sync
  // already in progress" if a cycle outlasts its limit and a grace period.
  [[nodiscard]] util::Result<std::shared_ptr<void>> hold_for_owner_change() const;

  std::shared_ptr<SyncLock> sync_lock = std::make_shared<SyncLock>();
  SyncLimits limits;
};

// The reply of trigger_sync, a copy of the cycle's result.
struct SyncResultResponse {
  std::size_t notes_pulled = 0;
  std::size_t notes_pushed = 0;
  std::size_t conflicts = 0;
  std::vector<std::string> errors;

  bool operator==(const SyncResultResponse &) const = default;
};
void write_json(const SyncResultResponse &response, std::string &out);

// The reply of get_sync_state.
struct SyncStateResponse {
  std::int32_t pending_count = 0;

  bool operator==(const SyncStateResponse &) const = default;
};
void write_json(const SyncStateResponse &response, std::string &out);

inline constexpr std::string_view kSyncInProgress = "Sync already in progress";
inline constexpr std::string_view kSyncTimedOut = "Sync timed out after 35 seconds";
inline constexpr std::string_view kOwnerMismatch =
    "The signed-in account is not the active owner of the notes. Please sign in again.";

// Fails with kOwnerMismatch while the active account's identity key and
// `active_owner_id` disagree (an account without the key, the key without an
// account, or two different keys): a sync or a voice download would then read
// one account's notes with another's token.
[[nodiscard]] util::Result<void> check_active_owner(::auth::AuthManager &manager,
                                                    const db::Database &db);

// One cycle that has its permit and its client, ready to run.
class SyncCycle {
public:
  SyncCycle(SyncLock::Permit permit, std::shared_ptr<const db::Database> db,
            std::shared_ptr<const api::NotesApiClient> client, std::chrono::milliseconds limit)
      : permit_(std::move(permit)), db_(std::move(db)), client_(std::move(client)), limit_(limit) {}

  // Runs the cycle under its time limit; blocks, so run it on the network
  // pool. At the limit the cycle is stopped at the wait it is in, its
  // transfer aborted, and only when it has returned does this give
  // kSyncTimedOut. `shutdown` stops it too. The permit and the client are
  // let go before this returns, whatever the outcome.
  [[nodiscard]] util::Result<SyncResultResponse> run(std::stop_token shutdown = {}) &&;

private:
  SyncLock::Permit permit_;
  std::shared_ptr<const db::Database> db_;
  std::shared_ptr<const api::NotesApiClient> client_;
  std::chrono::milliseconds limit_;
};

// The local first steps of trigger_sync once the sign-in is settled: the
// permit ("Sync already in progress" when it is held), the base address and
// the client that gets its tokens from `access_token`.
[[nodiscard]] util::Result<SyncCycle> begin_sync_cycle(SyncCommandState &state,
                                                       std::shared_ptr<const db::Database> db,
                                                       api::AccessTokenSource access_token);

// trigger_sync up to its wait: the permit first, then the restore of a saved
// sign-in, the owner check and the client over the manager's tokens.
[[nodiscard]] util::Result<SyncCycle>
begin_trigger_sync(SyncCommandState &state, std::shared_ptr<const db::Database> db,
                   std::shared_ptr<::auth::AuthManager> manager);

// The number of the active owner's queued changes, after the restore.
[[nodiscard]] util::Result<SyncStateResponse> get_sync_state(const db::Database &db,
                                                             ::auth::AuthManager &manager);

// Adds trigger_sync (its cycle on the network pool) and get_sync_state.
void register_commands(Dispatcher &dispatcher);

} // namespace commands::sync

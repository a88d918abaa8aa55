#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/notes_api_client.h"
#include "api/records.h"
#include "db/database.h"
#include "db/models.h"
#include "db/repository/metadata_repository.h"
#include "db/repository/mutations_repository.h"
#include "db/repository/notes_repository.h"
#include "util/error.h"

// `sync` alone would clash with the C library's sync() at global scope.
namespace norvane::sync {

// The outcome of one sync cycle.
struct SyncResult {
  std::size_t notes_pulled = 0;
  std::size_t notes_pushed = 0;
  std::size_t conflicts = 0;
  // "Pull failed: {}" and then "Push failed: {}", each only when it happened.
  std::vector<std::string> errors;

  bool operator==(const SyncResult &) const = default;
};

// `SyncResult { notes_pulled: 3, notes_pushed: 1, conflicts: 0, errors: [] }`
[[nodiscard]] std::string debug_string(const SyncResult &result);

// Unites the server's and the local checklist items by id (a local item wins
// over the server's with the same id), orders them by position and numbers
// them 0, 1, 2, ... A merge removes nothing.
[[nodiscard]] std::vector<api::ApiChecklistItem>
merge_checklist_items(const std::vector<api::ApiChecklistItem> &server,
                      const std::vector<db::models::ChecklistItem> &local);

// Synchronises the active owner's notes with the notes service: one engine per
// command call, dropped when the call ends. Everything that lasts is in the
// store. The network calls block; run the engine off the command workers. When
// `stop` is requested the cycle ends at the wait it is in, and nothing of that
// step is recorded.
class SyncEngine {
public:
  SyncEngine(const db::Database &db, std::shared_ptr<const api::NotesApiClient> api_client,
             std::stop_token stop = {});

  // One cycle; "Sync already in progress" when this engine runs one already.
  [[nodiscard]] util::Result<SyncResult> sync();
  // The cycle itself: queue, pull, push, record the time.
  [[nodiscard]] util::Result<SyncResult> sync_internal();

  // Queues a mutation for every "pending" note of the active owner that has
  // none queued: a "create" before the owner's first finished cycle, an
  // "update" after it.
  [[nodiscard]] util::Result<void> ensure_pending_notes_are_queued();
  // Applies the server's newer notes and removes local synced notes that the
  // server no longer lists; gives the number of notes in the server's list.
  [[nodiscard]] util::Result<std::size_t> pull_from_server();
  // Sends up to ten due mutations, oldest first; gives (pushed, conflicts).
  [[nodiscard]] util::Result<std::pair<std::size_t, std::size_t>> push_pending_mutations();
  // Sends one mutation: true when it counts as pushed, false as a conflict.
  // Either way the change leaves the queue, in the same transaction as the
  // local write that ends it.
  [[nodiscard]] util::Result<bool> process_mutation(const db::models::PendingMutation &mutation);
  // Sends the local fields with the merged items at the server's version and
  // stores the service's reply.
  [[nodiscard]] util::Result<void> reconcile_conflict(const db::models::NoteWithItems &local,
                                                      const api::ApiNote &server);

  // Stores the note as the service holds it, with its items, in one
  // transaction, as "synced".
  [[nodiscard]] util::Result<void> update_local_from_server(const api::ApiNote &server) const;
  // The note row and its items, with no savepoint: the caller holds the lock
  // and a transaction, and undoes it all when this fails.
  [[nodiscard]] util::Result<void> write_server_note(const api::ApiNote &server) const;
  // "last_sync_at:" followed by the active owner.
  [[nodiscard]] util::Result<std::string> last_sync_key() const;
  [[nodiscard]] util::Result<std::int32_t> get_pending_count() const;

  // The next attempt after the n-th failure: 5 x 2^n seconds plus a random
  // jitter below a quarter of that, at most 300 seconds from now.
  [[nodiscard]] static std::string calculate_next_attempt(std::uint32_t retry_count);
  // The delay itself, for a given random value.
  [[nodiscard]] static std::uint64_t next_attempt_delay_seconds(std::uint32_t retry_count,
                                                                std::uint64_t random);

private:
  struct Flag {
    std::mutex mutex;
    bool value = false;
  };

  [[nodiscard]] bool abandoned() const { return stop_.stop_requested(); }
  // Marks the failure of a write to the queue, which ends the whole push
  // rather than the one change: a change that cannot leave the queue, or
  // whose failure cannot be recorded, would go out again and again.
  [[nodiscard]] static util::Result<void> queue_write(util::Result<void> written);
  [[nodiscard]] util::Result<bool> process_create(const db::models::PendingMutation &mutation);
  [[nodiscard]] util::Result<bool> process_update(const db::models::PendingMutation &mutation);
  [[nodiscard]] util::Result<bool> process_delete(const db::models::PendingMutation &mutation);
  // The settlement of a conflict met by the change `mutation_id`, or by the
  // pull when there is none.
  [[nodiscard]] util::Result<void> settle_conflict(const db::models::NoteWithItems &local,
                                                   const api::ApiNote &server,
                                                   std::optional<std::string_view> mutation_id);
  // Stores a reply unless the local note differs from `sent` (it changed
  // while the request was in flight). For the reply to a queued change,
  // `mutation_id`, also not while a later change of the note waits in the
  // queue: the reply would show older work than that change holds. Gives
  // whether it was stored. The queued change, when given, is removed from
  // the queue in the same transaction.
  [[nodiscard]] util::Result<bool> store_reply(const api::ApiNote &reply,
                                               const std::optional<db::models::NoteWithItems> &sent,
                                               std::optional<std::string_view> mutation_id) const;
  // Removes the note and its finished delete `mutation_id` in one transaction.
  [[nodiscard]] util::Result<void>
  remove_deleted_note(const db::models::PendingMutation &mutation) const;

  std::shared_ptr<const api::NotesApiClient> api_client_;
  db::repository::NotesRepository notes_repo_;
  db::repository::MutationsRepository mutations_repo_;
  db::repository::MetadataRepository metadata_repo_;
  std::shared_ptr<Flag> sync_in_progress_;
  db::ConnectionHandle conn_;
  std::stop_token stop_;
};

} // namespace norvane::sync

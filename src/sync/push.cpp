/*
 * Sends the locally queued note changes to the service and settles those it refuses as based on a
 * stale version. `push_pending_mutations` walks the ready changes and hands each to the create,
 * update or delete path. The outcome is true for a change that went through, false for a conflict,
 * and an error otherwise, which schedules a later retry. Snapshots read before a request let
 * `store_reply` see whether the note was edited while the reply was awaited. A change leaves the
 * queue in the same commit as the local write that ends it.
 */
#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <sys/random.h>

#include <fmt/format.h>

#include "api/requests.h"
#include "db/transaction.h"
#include "sync/sync_engine.h"
#include "util/clock.h"
#include "util/log.h"

namespace norvane::sync {
namespace {

using db::models::NoteWithItems;
using db::models::PendingMutation;

constexpr std::uint64_t kMaxDelaySeconds = 300;

auto logger() { return util::log::get("sync"); }

// Fills the value bytewise, since `getrandom` may deliver fewer bytes than asked or be interrupted
// by a signal. A short read keeps what arrived, and -1 leaves `filled` alone so the call is
// repeated.
std::uint64_t random_u64() {
  std::uint64_t value = 0;
  auto *bytes = reinterpret_cast<unsigned char *>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
    if (got > 0)
      filled += static_cast<std::size_t>(got);
  }
  return value;
}

// The deletion time that the service is sent: milliseconds and "Z".
std::string deletion_time() {
  using namespace std::chrono;
  // Cut to whole milliseconds first, so that seconds and fraction come from one count: 1500 gives
  // second 1 and ".500".
  const auto now = time_point_cast<milliseconds>(system_clock::now());
  const auto ms = now.time_since_epoch().count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// The pointer leads into `notes`, so the vector must outlive it and stay unchanged; null means the
// id is not listed.
const api::ApiNote *find_note(const std::vector<api::ApiNote> &notes, std::string_view id) {
  const auto it = std::ranges::find_if(notes, [&](const api::ApiNote &n) { return n.id == id; });
  return it == notes.end() ? nullptr : &*it;
}

} // namespace

// Merges by id: a local item replaces the server's item of the same id, and items that only one
// side has are kept.
std::vector<api::ApiChecklistItem>
merge_checklist_items(const std::vector<api::ApiChecklistItem> &server,
                      const std::vector<db::models::ChecklistItem> &local) {
  std::map<std::string, api::ApiChecklistItem> by_id;
  for (const auto &item : server)
    by_id.insert_or_assign(item.id, item);
  for (const auto &item : local)
    by_id.insert_or_assign(item.id, api::to_api_item(item));
  std::vector<api::ApiChecklistItem> merged;
  merged.reserve(by_id.size());
  for (auto &entry : by_id)
    merged.push_back(std::move(entry.second));
  // The map yields items in id order and the sort is stable, so equal positions fall back to id
  // order. Server a@0, b@1 with local b@0, c@1 sorts as a@0, b@0, c@1 and is renumbered a@0, b@1,
  // c@2.
  std::ranges::stable_sort(merged, {}, &api::ApiChecklistItem::position);
  for (std::size_t i = 0; i < merged.size(); ++i)
    merged[i].position = static_cast<std::int32_t>(i);
  return merged;
}

// Doubles from 5 seconds per retry and adds a jitter of less than a quarter, so that clients
// failing together do not all return together. Count 1 gives 10 or 11 seconds, count 5 gives 160
// to 199, and from 6 on it is the cap.
std::uint64_t SyncEngine::next_attempt_delay_seconds(std::uint32_t retry_count,
                                                     std::uint64_t random) {
  // From 6 on, 5 x 2^n is past the cap; below it nothing can overflow.
  if (retry_count >= 6)
    return kMaxDelaySeconds;
  const std::uint64_t base = std::uint64_t{5} << retry_count;
  // The divisor is never zero: the smallest base, 5, gives 5 / 4 = 1 and so no jitter.
  const std::uint64_t jitter = random % (base / 4);
  return std::min(base + jitter, kMaxDelaySeconds);
}

std::string SyncEngine::calculate_next_attempt(std::uint32_t retry_count) {
  const auto delay = std::chrono::seconds(next_attempt_delay_seconds(retry_count, random_u64()));
  return util::clock::format_rfc3339(std::chrono::system_clock::now() + delay);
}

// Returns the counts of pushed and conflicting changes. One change's failure is recorded on that
// change and the loop goes on; a failure to read or write the queue ends the run.
util::Result<std::pair<std::size_t, std::size_t>> SyncEngine::push_pending_mutations() {
  const auto log = logger();
  const std::vector<PendingMutation> ready = TRY(mutations_repo_.get_ready());
  std::size_t pushed = 0;
  std::size_t conflicts = 0;
  for (const auto &mutation : ready) {
    // Tested before each change; the counts so far are returned, and `sync_internal` tests again
    // before it records the cycle.
    if (abandoned())
      break;
    // A note's changes go out in their order: while an older change of the
    // same note waits for its retry, a later one would overwrite it there.
    if (TRY(mutations_repo_.has_earlier_for_note(mutation)))
      continue;
    // Read again as it goes: a newer update of the note may have been folded
    // into it since the batch was read, and none is while it is on its way.
    const auto sending = TRY(mutations_repo_.begin_sending(mutation.id));
    // Nothing to send for this id any more, so the entry from the batch is passed over.
    if (!sending)
      continue;
    const PendingMutation &sent = sending->mutation();
    // A finished change has left the queue with the write that ends it.
    auto outcome = process_mutation(sent);
    if (outcome) {
      ++(*outcome ? pushed : conflicts);
      continue;
    }
    // Stopped at the time limit: the change stays queued as it was.
    if (abandoned())
      break;
    // The queue itself could not be written, so recording a retry there is not attempted.
    if (outcome.error().kind() == util::ErrorKind::queue_write)
      return std::unexpected(std::move(outcome).error());
    const std::string &message = outcome.error().message();
    log->error("Failed to process mutation {}: {}", sent.id, message);
    // Stops at the maximum, as adding one there would be signed overflow. The raised count sets
    // the delay, so a change failing for the first time, from count 0, waits 10 or 11 seconds.
    const std::int32_t retries = sent.retry_count < std::numeric_limits<std::int32_t>::max()
                                     ? sent.retry_count + 1
                                     : sent.retry_count;
    TRY(queue_write(mutations_repo_.update_retry(
        sent.id, retries, message, calculate_next_attempt(static_cast<std::uint32_t>(retries)))));
  }
  return std::pair{pushed, conflicts};
}

util::Result<bool> SyncEngine::process_mutation(const PendingMutation &mutation) {
  if (mutation.operation == "create")
    return process_create(mutation);
  if (mutation.operation == "update")
    return process_update(mutation);
  if (mutation.operation == "delete")
    return process_delete(mutation);
  // An ordinary error, so the change stays queued and is retried like a failed request.
  return util::fail("Unknown mutation operation: " + mutation.operation);
}

util::Result<bool> SyncEngine::process_create(const PendingMutation &mutation) {
  const api::ApiCreateNoteRequest request = TRY(api::read_create_request(mutation.payload));
  // Must be read before the request: `store_reply` compares it with the note as it then stands and
  // keeps the local one if they differ.
  const auto sent = TRY(notes_repo_.get_by_id(mutation.note_id));
  auto created = api_client_->create_note(request, stop_);
  if (!created) {
    // The note exists there already; it stays pending here and is queued
    // again by the next cycle.
    if (api::is_version_conflict(created.error())) {
      TRY(queue_write(mutations_repo_.dequeue(mutation.id)));
      return false;
    }
    return std::unexpected(std::move(created).error());
  }
  TRY(store_reply(*created, sent, mutation.id));
  return true;
}

util::Result<bool> SyncEngine::process_update(const PendingMutation &mutation) {
  const api::ApiUpdateNoteRequest request = TRY(api::read_update_request(mutation.payload));
  const auto sent = TRY(notes_repo_.get_by_id(mutation.note_id));
  auto updated = api_client_->update_note(mutation.note_id, request, stop_);
  if (updated) {
    TRY(store_reply(*updated, sent, mutation.id));
    return true;
  }
  if (!api::is_version_conflict(updated.error()))
    return std::unexpected(std::move(updated).error());

  // The refusal is settled against the server's present note, looked up in the full list. `server`
  // points into this vector, which therefore has to live until the settlement is done.
  const std::vector<api::ApiNote> server_notes = TRY(api_client_->get_notes(stop_));
  const api::ApiNote *server = find_note(server_notes, mutation.note_id);
  // Read afresh rather than reusing `sent`, so that an edit made during the refused request enters
  // the merge.
  const auto local =
      server != nullptr ? TRY(notes_repo_.get_by_id(mutation.note_id)) : std::nullopt;
  // The note is missing on one side, so there is nothing to merge; the change is dropped and
  // counted as a conflict.
  if (!local) {
    TRY(queue_write(mutations_repo_.dequeue(mutation.id)));
    return false;
  }
  TRY(settle_conflict(*local, *server, mutation.id));
  return false;
}

// Works in two steps, first marking the note deleted by an update and then deleting it. If the
// second step fails, the local note and the queued change both stay, and the retry starts again
// with the mark.
util::Result<bool> SyncEngine::process_delete(const PendingMutation &mutation) {
  api::ApiUpdateNoteRequest request{.deleted_at = std::optional<std::string>(deletion_time()),
                                    .version = mutation.version};
  auto marked = api_client_->update_note(mutation.note_id, request, stop_);
  if (!marked) {
    const util::Error &error = marked.error();
    if (api::is_not_found(error)) {
      // Gone there already: the delete is done.
      TRY(remove_deleted_note(mutation));
      return true;
    }
    if (!api::is_version_conflict(error))
      return std::unexpected(error);
    const std::vector<api::ApiNote> server_notes = TRY(api_client_->get_notes(stop_));
    const api::ApiNote *server = find_note(server_notes, mutation.note_id);
    if (server == nullptr) {
      TRY(remove_deleted_note(mutation));
      return true;
    }
    // The deletion wins over a newer server edit: the same mark is sent again on the server's
    // version. A second refusal is returned as an error and waits for a retry.
    request.version = server->version;
    TRY(api_client_->update_note(mutation.note_id, request, stop_));
  }
  TRY(api_client_->delete_note(mutation.note_id, stop_));
  TRY(remove_deleted_note(mutation));
  return true;
}

util::Result<void> SyncEngine::remove_deleted_note(const PendingMutation &mutation) const {
  // Declared before the savepoint and so destroyed after it: on an early return the savepoint is
  // undone while the lock is still held, leaving both the note and its queued change.
  const auto hold = conn_->lock();
  auto savepoint = TRY(db::Savepoint::begin(*conn_));
  TRY(notes_repo_.delete_note(mutation.note_id));
  TRY(queue_write(mutations_repo_.dequeue(mutation.id)));
  return queue_write(savepoint.commit());
}

// Marks a failed write with the `queue_write` kind, by which the push loop tells it from a failure
// of the single change; success passes through.
util::Result<void> SyncEngine::queue_write(util::Result<void> written) {
  if (!written)
    return std::unexpected(std::move(written).error().with_kind(util::ErrorKind::queue_write));
  return written;
}

util::Result<void> SyncEngine::reconcile_conflict(const NoteWithItems &local,
                                                  const api::ApiNote &server) {
  // No mutation id, as the pull settles a note rather than a queued change; `store_reply` then
  // removes nothing from the queue.
  return settle_conflict(local, server, std::nullopt);
}

// Sends the local fields on top of the server's version, so the local side wins everywhere except
// the checklist, which is merged from both.
util::Result<void> SyncEngine::settle_conflict(const NoteWithItems &local,
                                               const api::ApiNote &server,
                                               std::optional<std::string_view> mutation_id) {
  logger()->warn("Reconciling conflict for note {}", local.note.id);
  const api::ApiUpdateNoteRequest request{
      .title = local.note.title,
      .content = local.note.content,
      .color = local.note.color,
      .pinned = local.note.pinned,
      .archived = local.note.archived,
      .deleted_at = std::optional<std::optional<std::string>>(local.note.deleted_at),
      .version = server.version,
      .checklist_items = merge_checklist_items(server.checklist_items, local.checklist_items),
  };
  const api::ApiNote reply = TRY(api_client_->update_note(local.note.id, request, stop_));
  // `local` serves as the snapshot: if the note was edited during the request, the reply is not
  // written over it, yet a given mutation is still dequeued.
  TRY(store_reply(reply, local, mutation_id));
  return {};
}

} // namespace norvane::sync

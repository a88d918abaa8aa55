#include "sync/sync_engine.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "api/debug_text.h"
#include "api/json_text.h"
#include "api/requests.h"
#include "db/transaction.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/uuid.h"

namespace norvane::sync {
namespace {

using db::models::ChecklistItem;
using db::models::NoteWithItems;

constexpr std::string_view kActiveOwnerKey = "active_owner_id";
constexpr std::string_view kPending = "pending";
constexpr std::string_view kSynced = "synced";
// How many of the server's notes the pull looks up locally in one query.
constexpr std::size_t kReadAhead = 100;

auto logger() { return util::log::get("sync"); }

// The error with which an abandoned cycle ends; nobody records it.
util::Error abandoned_error() { return util::Error("Sync cycle abandoned"); }

db::models::Note to_stored_note(const api::ApiNote &server) {
  return {.id = server.id,
          .note_type = server.note_type,
          .title = server.title,
          .content = server.content,
          .color = server.color,
          .pinned = server.pinned,
          .archived = server.archived,
          .deleted_at = server.deleted_at,
          .version = server.version,
          .sync_state = std::string(kSynced),
          .created_at = server.created_at,
          .updated_at = server.updated_at};
}

// The version on which a requeued change is based. A local edit stores its
// note one version ahead of the version it was made on (the version the
// service will give it), so sending the stored version would be refused as
// stale every time; a note that no edit has moved from its first version is
// sent at that version.
std::int32_t base_version(const db::models::Note &note) {
  return note.version > 1 ? note.version - 1 : note.version;
}

db::models::PendingMutation requeued_mutation(const NoteWithItems &stored, bool synced_before) {
  const db::models::Note &note = stored.note;
  db::models::PendingMutation mutation;
  mutation.id = util::new_uuid_v4();
  mutation.note_id = note.id;
  if (synced_before) {
    const api::ApiUpdateNoteRequest body{
        .title = note.title,
        .content = note.content,
        .color = note.color,
        .pinned = note.pinned,
        .archived = note.archived,
        .deleted_at = std::optional<std::optional<std::string>>(note.deleted_at),
        .version = base_version(note),
        .checklist_items = api::to_api_items(stored.checklist_items),
    };
    mutation.operation = "update";
    mutation.payload = api::to_json(body);
    mutation.version = body.version;
  } else {
    const api::ApiCreateNoteRequest body{
        .id = note.id,
        .note_type = note.note_type,
        .title = note.title,
        .content = note.content,
        .color = note.color,
        .checklist_items = api::to_api_items(stored.checklist_items),
    };
    mutation.operation = "create";
    mutation.payload = api::to_json(body);
    mutation.version = note.version;
  }
  mutation.retry_count = 0;
  mutation.created_at = util::clock::now_rfc3339();
  mutation.next_attempt_at = mutation.created_at;
  return mutation;
}

// Holds the store's lock and one transaction across a run of local writes,
// committed once the batch has held the lock for `kMaxHold` or has judged
// `kBatch` notes (written or left as they were), and whenever the run is
// broken off, so that storing a long list costs a few commits rather than one
// per note, while other commands wait for the store no longer than about one
// batch.
class WriteBatch {
public:
  explicit WriteBatch(db::Connection &conn) : conn_(conn) {}
  WriteBatch(const WriteBatch &) = delete;
  WriteBatch &operator=(const WriteBatch &) = delete;
  ~WriteBatch() { (void)flush(); }

  // Gives whether the lock was taken now (and may have been let go since
  // the last call).
  [[nodiscard]] util::Result<bool> open() {
    if (savepoint_)
      return false;
    hold_ = conn_.lock();
    TRY(begin());
    opened_at_ = std::chrono::steady_clock::now();
    return true;
  }
  // One note done, written or not; commits when the batch is full. Nothing
  // to do when the batch was let go meanwhile.
  [[nodiscard]] util::Result<void> done_one() {
    if (!savepoint_)
      return {};
    if (++count_ < kBatch && std::chrono::steady_clock::now() - opened_at_ < kMaxHold)
      return {};
    return flush();
  }
  // Undoes what the open batch holds and opens it afresh, still under the
  // same hold of the lock, so that nothing can change in between.
  [[nodiscard]] util::Result<void> restart() {
    count_ = 0;
    savepoint_.reset();
    return begin();
  }
  // Commits what the batch holds and lets the lock go.
  [[nodiscard]] util::Result<void> flush() {
    count_ = 0;
    util::Result<void> committed;
    if (savepoint_) {
      committed = savepoint_->commit();
      savepoint_.reset();
    }
    hold_ = {};
    return committed;
  }

private:
  // Opens the batch's savepoint under the hold; lets the lock go when it
  // cannot.
  [[nodiscard]] util::Result<void> begin() {
    auto begun = db::Savepoint::begin(conn_);
    if (!begun) {
      hold_ = {};
      return std::unexpected(std::move(begun).error());
    }
    savepoint_.emplace(std::move(*begun));
    return {};
  }

  static constexpr int kBatch = 1000;
  static constexpr std::chrono::milliseconds kMaxHold{25};
  db::Connection &conn_;
  std::chrono::steady_clock::time_point opened_at_;
  std::unique_lock<std::recursive_mutex> hold_;
  std::optional<db::Savepoint> savepoint_;
  int count_ = 0;
};

std::vector<ChecklistItem> stored_items(const api::ApiNote &server) {
  std::vector<ChecklistItem> items;
  items.reserve(server.checklist_items.size());
  for (const auto &item : server.checklist_items)
    items.push_back({.id = item.id,
                     .note_id = server.id,
                     .text = item.text,
                     .completed = item.completed,
                     .position = item.position});
  return items;
}

} // namespace

std::string debug_string(const SyncResult &result) {
  std::string out = "SyncResult { notes_pulled: " + std::to_string(result.notes_pulled) +
                    ", notes_pushed: " + std::to_string(result.notes_pushed) +
                    ", conflicts: " + std::to_string(result.conflicts) + ", errors: [";
  for (std::size_t i = 0; i < result.errors.size(); ++i) {
    if (i != 0)
      out += ", ";
    api::debug::append_text(out, result.errors[i]);
  }
  out += "] }";
  return out;
}

SyncEngine::SyncEngine(const db::Database &db,
                       std::shared_ptr<const api::NotesApiClient> api_client, std::stop_token stop)
    : api_client_(std::move(api_client)), notes_repo_(db.conn()), mutations_repo_(db.conn()),
      metadata_repo_(db.conn()), sync_in_progress_(std::make_shared<Flag>()), conn_(db.conn()),
      stop_(std::move(stop)) {}

util::Result<SyncResult> SyncEngine::sync() {
  {
    std::lock_guard guard(sync_in_progress_->mutex);
    if (sync_in_progress_->value)
      return util::fail("Sync already in progress");
    sync_in_progress_->value = true;
  }
  auto result = sync_internal();
  {
    std::lock_guard guard(sync_in_progress_->mutex);
    sync_in_progress_->value = false;
  }
  return result;
}

util::Result<SyncResult> SyncEngine::sync_internal() {
  const auto log = logger();
  log->info("Starting sync cycle");
  log->info("Preparing local pending notes");
  TRY(ensure_pending_notes_are_queued());
  log->info("Local pending notes prepared");

  SyncResult result;
  if (auto pulled = pull_from_server(); pulled) {
    result.notes_pulled = *pulled;
    log->info("Pulled {} notes from server", *pulled);
  } else {
    if (abandoned())
      return std::unexpected(abandoned_error());
    log->error("Failed to pull from server: {}", pulled.error().message());
    // A reply past its size limit ends the cycle here: a service that sends
    // far more than any real reply is neither pushed to nor recorded as
    // synced with.
    if (pulled.error().kind() == util::ErrorKind::reply_too_large)
      return std::unexpected(std::move(pulled).error());
    result.errors.push_back("Pull failed: " + pulled.error().message());
  }
  if (abandoned())
    return std::unexpected(abandoned_error());

  if (auto pushed = push_pending_mutations(); pushed) {
    result.notes_pushed = pushed->first;
    result.conflicts = pushed->second;
    log->info("Pushed {} notes, {} conflicts", pushed->first, pushed->second);
  } else {
    if (abandoned())
      return std::unexpected(abandoned_error());
    log->error("Failed to push mutations: {}", pushed.error().message());
    result.errors.push_back("Push failed: " + pushed.error().message());
  }
  // A cycle stopped at its time limit records no time.
  if (abandoned())
    return std::unexpected(abandoned_error());

  const std::string now = util::clock::now_rfc3339();
  const std::string key = TRY(last_sync_key());
  TRY(metadata_repo_.set(key, now));
  log->info("Sync cycle completed: {}", debug_string(result));
  return result;
}

util::Result<void> SyncEngine::ensure_pending_notes_are_queued() {
  const auto log = logger();
  log->info("Reading last sync metadata");
  const std::string key = TRY(last_sync_key());
  const bool synced_before = TRY(metadata_repo_.get(key)).has_value();

  log->info("Reading local notes");
  const std::vector<NoteWithItems> notes = TRY(notes_repo_.get_all());
  log->info("Read {} local notes", notes.size());

  for (const auto &listed : notes) {
    if (listed.note.sync_state != kPending)
      continue;
    // The check and the enqueue under one hold, as the note commands write a
    // note and queue its change: otherwise a change queued in between by a
    // command would be queued a second time here.
    const auto hold = conn_->lock();
    const auto stored = TRY(notes_repo_.get_by_id(listed.note.id));
    if (!stored || stored->note.sync_state != kPending)
      continue;
    if (TRY(mutations_repo_.has_pending_for_note(stored->note.id)))
      continue;
    TRY(mutations_repo_.enqueue(requeued_mutation(*stored, synced_before)));
  }
  return {};
}

util::Result<std::size_t> SyncEngine::pull_from_server() {
  const auto log = logger();
  const std::vector<api::ApiNote> server_notes = TRY(api_client_->get_notes(stop_));
  std::unordered_set<std::string> server_ids;
  server_ids.reserve(server_notes.size());
  for (const auto &note : server_notes)
    server_ids.insert(note.id);

  // A note that cannot be stored leaves the local list incomplete in a way
  // the removal pass cannot tell from a deletion elsewhere.
  bool keep_local_notes = false;
  // While every note stores, the notes of a batch are written with no
  // savepoint of their own. When one fails, the batch is undone and written
  // again with a savepoint per note, so that only the notes that cannot be
  // stored are skipped; from then on every note gets its savepoint.
  bool one_by_one = false;
  WriteBatch batch(*conn_);
  std::size_t batch_start = 0;
  // The local side of the next stretch of the list, read in one query under
  // the hold that then tests and writes those notes; read again whenever
  // the lock has been let go.
  std::unordered_map<std::string, db::repository::NoteVersion> local_versions;
  std::unordered_set<std::string> pending_deletes;
  std::size_t read_until = 0;
  for (std::size_t next = 0; next < server_notes.size();) {
    const std::size_t i = next++;
    const api::ApiNote &server = server_notes[i];
    // Read, version test and write under one hold, so that no command's edit
    // lands between the test and the write and is overwritten.
    const bool opened = TRY(batch.open());
    if (opened)
      batch_start = i;
    if (opened || i >= read_until) {
      read_until = std::min(server_notes.size(), i + kReadAhead);
      std::string ids = "[";
      for (std::size_t j = i; j < read_until; ++j) {
        if (j != i)
          ids += ',';
        api::json_text::append_string(ids, server_notes[j].id);
      }
      ids += ']';
      local_versions.clear();
      for (auto &v : TRY(notes_repo_.get_versions(ids)))
        local_versions.insert_or_assign(v.id, std::move(v));
      pending_deletes.clear();
      for (auto &id : TRY(mutations_repo_.notes_with_pending_delete()))
        pending_deletes.insert(std::move(id));
    }
    // Whether the note was judged, written or not: every judged note counts
    // against the batch's bound, so that a long run of unchanged notes lets
    // the lock go as often as a run of written ones.
    const bool judged = TRY([&]() -> util::Result<bool> {
      if (pending_deletes.contains(server.id))
        return true;
      const auto local = local_versions.find(server.id);
      const bool take = local == local_versions.end() || server.version > local->second.version;
      if (!take)
        return true;
      if (local != local_versions.end() && local->second.sync_state == kPending) {
        const auto stored = TRY(notes_repo_.get_by_id(server.id));
        // The settlement waits on the service: not under the lock.
        TRY(batch.flush());
        if (!stored)
          return true;
        log->warn("Conflict detected for note {}", server.id);
        TRY(reconcile_conflict(*stored, server));
        return true;
      }
      if (one_by_one) {
        if (auto stored = update_local_from_server(server); !stored) {
          log->warn("Skipped server note {}: {}", server.id, stored.error().message());
          keep_local_notes = true;
          return true;
        }
      } else if (auto written = write_server_note(server); !written) {
        log->debug("Writing the batch again note by note after: {}", written.error().message());
        TRY(batch.restart());
        one_by_one = true;
        // The batch's own writes are gone: its notes are judged again from
        // the store, which nobody else could change meanwhile.
        next = batch_start;
        read_until = 0;
        return false;
      }
      // The list may name a note twice; the second is judged by the first.
      local_versions.insert_or_assign(
          server.id, db::repository::NoteVersion{server.id, server.version, std::string(kSynced)});
      return true;
    }());
    if (judged)
      TRY(batch.done_one());
  }
  TRY(batch.flush());

  if (keep_local_notes) {
    log->warn("Kept local notes missing from the server: a server note could not be stored");
    return server_notes.size();
  }

  std::int32_t removed = 0;
  for (const auto &listed : TRY(notes_repo_.get_all_versions())) {
    if (server_ids.contains(listed.id) || listed.sync_state != kSynced)
      continue;
    // The check and the delete under one hold: a note edited meanwhile is
    // pending again and stays.
    TRY(batch.open());
    const bool remove = TRY([&]() -> util::Result<bool> {
      const auto stored = TRY(notes_repo_.get_by_id(listed.id));
      if (!stored || stored->note.sync_state != kSynced)
        return false;
      return !TRY(mutations_repo_.has_pending_for_note(stored->note.id));
    }());
    if (remove) {
      TRY(notes_repo_.delete_note(listed.id));
      ++removed;
    }
    TRY(batch.done_one());
  }
  TRY(batch.flush());
  if (removed > 0)
    log->info("Removed {} notes deleted on another device", removed);
  return server_notes.size();
}

util::Result<void> SyncEngine::update_local_from_server(const api::ApiNote &server) const {
  // The row and its items together: a note left "synced" at the server's
  // version with its old items would later send those as its whole list.
  const auto hold = conn_->lock();
  auto savepoint = TRY(db::Savepoint::begin(*conn_));
  TRY(write_server_note(server));
  return savepoint.commit();
}

util::Result<void> SyncEngine::write_server_note(const api::ApiNote &server) const {
  TRY(notes_repo_.upsert(to_stored_note(server)));
  return notes_repo_.write_checklist_items(server.id, stored_items(server));
}

util::Result<std::string> SyncEngine::last_sync_key() const {
  const auto owner = TRY(metadata_repo_.get(kActiveOwnerKey));
  return "last_sync_at:" + owner.value_or("local");
}

util::Result<std::int32_t> SyncEngine::get_pending_count() const {
  return mutations_repo_.count_pending();
}

util::Result<bool> SyncEngine::store_reply(const api::ApiNote &reply,
                                           const std::optional<NoteWithItems> &sent,
                                           std::optional<std::string_view> mutation_id) const {
  // The test, the write and the change's removal from the queue together:
  // one commit, and no command's edit between them.
  const auto hold = conn_->lock();
  auto savepoint = TRY(db::Savepoint::begin(*conn_));
  const bool stored = TRY([&]() -> util::Result<bool> {
    const auto current = TRY(notes_repo_.get_by_id(reply.id));
    if (!sent || current != sent) {
      logger()->info("Kept local changes of note {} made while its change was sent", reply.id);
      return false;
    }
    if (mutation_id && TRY(mutations_repo_.has_other_for_note(reply.id, *mutation_id))) {
      logger()->info("Kept local changes of note {} that wait to be sent", reply.id);
      return false;
    }
    TRY(update_local_from_server(reply));
    return true;
  }());
  if (!mutation_id) {
    TRY(savepoint.commit());
    return stored;
  }
  // The commit is the change's removal too.
  TRY(queue_write(mutations_repo_.dequeue(*mutation_id)));
  TRY(queue_write(savepoint.commit()));
  return stored;
}

} // namespace norvane::sync

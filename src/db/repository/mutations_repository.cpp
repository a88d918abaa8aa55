/*
 * Runs the life of a queued change in `pending_mutations`: it is inserted or merged into a waiting
 * update, listed once due, marked while being sent, then deleted or given another attempt time.
 * The mark is an id in the connection's `on_its_way`, which the merge consults before it touches a
 * row. Calls that take a mutation's id to read, delete or reschedule it ignore the owner, while
 * listings, counts and note checks see only the active owner's rows. Each public repository method
 * holds the connection lock throughout.
 */
#include "db/repository/mutations_repository.h"

#include "db/payload_fold.h"
#include "db/repository/owner.h"
#include "db/statement.h"

namespace db::repository {

namespace {

// Columns in the order read_mutation reads them.
#define NORVANE_MUTATION_COLUMNS                                                                   \
  "id, note_id, operation, payload, version, retry_count, last_error, created_at, "                \
  "next_attempt_at"

util::Result<models::PendingMutation> read_mutation(const Statement &stmt) {
  models::PendingMutation m;
  m.id = TRY(stmt.text(0));
  m.note_id = TRY(stmt.text(1));
  m.operation = TRY(stmt.text(2));
  m.payload = TRY(stmt.text(3));
  m.version = TRY(stmt.int32(4));
  m.retry_count = TRY(stmt.int32(5));
  m.last_error = TRY(stmt.optional_text(6));
  m.created_at = TRY(stmt.text(7));
  m.next_attempt_at = TRY(stmt.text(8));
  return m;
}

// Folds `m` into the update queued last for its note, when that is allowed;
// gives whether it did. Only the local owner's updates fold. An account's
// updates go out one request per save, each based on the version the one
// before it gave, and the note window goes on from the version its own last
// save returned: one request for many saves would leave the service that
// many versions behind the window, and each later save would be refused as
// stale and settled, bringing back checklist items removed meanwhile.
util::Result<bool> fold_into_queued(Connection &conn, const models::PendingMutation &m) {
  if (m.operation != "update")
    return false;
  // Copied out of the row, because the SELECT ends with the block below, before the UPDATE is
  // prepared.
  std::string id;
  std::string payload;
  {
    // Only the newest row is a candidate: with an update and then a delete queued, the delete is
    // found and nothing folds, so a change never jumps ahead of one queued after its target. Equal
    // created_at values are settled by rowid. While an account is active the second owner test
    // yields no row at all.
    auto last = TRY(conn.prepare(
        "SELECT id, operation, payload FROM pending_mutations WHERE note_id = ?1 AND owner_id = "
        "'local' AND " NORVANE_ACTIVE_OWNER " = 'local' ORDER BY created_at DESC, rowid DESC "
        "LIMIT 1"));
    TRY(last.bind(1, m.note_id));
    if (!TRY(last.step()) || TRY(last.text_view(1)) != "update")
      return false;
    id = TRY(last.text(0));
    // Fields folded in after the push read the row would be lost when it is dequeued. The caller's
    // lock keeps this answer valid until the UPDATE below.
    if (conn.on_its_way.contains(id))
      return false;
    payload = TRY(last.text(2));
  }
  // Queued {"title":"A","version":3} with newer {"title":"B","color":"red","version":4} gives
  // {"title":"B","version":3,"color":"red"}. When either text is not an object, the caller inserts
  // a row of its own instead.
  const auto folded = fold_update_payload(payload, m.payload);
  if (!folded)
    return false;
  // Only the payload changes, and the id in `m` is not stored, so a later call with that id will
  // not reach this row.
  auto write = TRY(conn.prepare("UPDATE pending_mutations SET payload = ?2 WHERE id = ?1"));
  TRY(write.bind(1, id));
  TRY(write.bind(2, *folded));
  TRY(write.run());
  return true;
}

} // namespace

util::Result<void> MutationsRepository::enqueue(const models::PendingMutation &m) const {
  auto guard = conn_->lock();
  return util::with_context(
      [&]() -> util::Result<void> {
        // The lock spans the fold and the insert, so the queue cannot change between them. An
        // error here fails the enqueue; only a plain false goes on to the insert.
        if (TRY(fold_into_queued(*conn_, m)))
          return {};
        auto stmt = TRY(conn_->prepare(
            "INSERT INTO pending_mutations (id, note_id, operation, payload, version, retry_count, "
            "last_error, created_at, next_attempt_at, owner_id) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, " NORVANE_ACTIVE_OWNER ")"));
        TRY(stmt.bind(1, m.id));
        TRY(stmt.bind(2, m.note_id));
        TRY(stmt.bind(3, m.operation));
        TRY(stmt.bind(4, m.payload));
        TRY(stmt.bind(5, m.version));
        TRY(stmt.bind(6, m.retry_count));
        TRY(stmt.bind(7, m.last_error));
        TRY(stmt.bind(8, m.created_at));
        TRY(stmt.bind(9, m.next_attempt_at));
        return stmt.run();
      }(),
      "Failed to enqueue mutation");
}

util::Result<std::vector<models::PendingMutation>> MutationsRepository::get_ready() const {
  auto guard = conn_->lock();
  // datetime() brings both sides to one format; as raw text, a time written with 'T' would sort
  // after one with a space for the rest of that day. A time SQLite cannot parse becomes NULL, and
  // its row is not listed. created_at, however, is ordered as plain text.
  auto stmt = TRY(conn_->prepare(
      "SELECT " NORVANE_MUTATION_COLUMNS " FROM pending_mutations "
      "WHERE datetime(next_attempt_at) <= datetime('now') AND owner_id = " NORVANE_ACTIVE_OWNER " "
      "ORDER BY created_at ASC, rowid ASC LIMIT 10"));
  std::vector<models::PendingMutation> out;
  while (TRY(stmt.step()))
    out.push_back(TRY(read_mutation(stmt)));
  return out;
}

util::Result<void> MutationsRepository::dequeue(std::string_view id) const {
  auto guard = conn_->lock();
  return util::with_context(
      [&]() -> util::Result<void> {
        auto stmt = TRY(conn_->prepare("DELETE FROM pending_mutations WHERE id = ?1"));
        TRY(stmt.bind(1, id));
        return stmt.run();
      }(),
      "Failed to dequeue mutation");
}

util::Result<std::optional<SendingMutation>>
MutationsRepository::begin_sending(std::string_view id) const {
  auto guard = conn_->lock();
  auto stmt = TRY(
      conn_->prepare("SELECT " NORVANE_MUTATION_COLUMNS " FROM pending_mutations WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step()))
    return std::nullopt;
  // Row and mark are taken under one lock, so no fold slips between them. An update may have
  // folded in since get_ready listed the row, so send this copy, not the listed one.
  return std::optional<SendingMutation>(std::in_place, conn_, TRY(read_mutation(stmt)));
}

SendingMutation::SendingMutation(ConnectionHandle conn, models::PendingMutation mutation)
    : conn_(std::move(conn)), mutation_(std::move(mutation)) {
  // begin_sending already holds this lock on the same thread, so it must be re-entrant.
  auto guard = conn_->lock();
  conn_->on_its_way.insert(mutation_.id);
}

// The mark passes to the new object; the destructor recognises a moved-from one by its empty
// handle and leaves the mark alone.
SendingMutation::SendingMutation(SendingMutation &&other) noexcept
    : conn_(std::move(other.conn_)), mutation_(std::move(other.mutation_)) {}

// Keep the object alive until dequeue or update_retry has finished, since once the mark is gone a
// new update may fold into the row.
SendingMutation::~SendingMutation() {
  if (!conn_)
    return;
  auto guard = conn_->lock();
  if (const auto it = conn_->on_its_way.find(mutation_.id); it != conn_->on_its_way.end())
    conn_->on_its_way.erase(it);
}

util::Result<void> MutationsRepository::update_retry(std::string_view id, std::int32_t retry_count,
                                                     std::string_view last_error,
                                                     std::string_view next_attempt_at) const {
  auto guard = conn_->lock();
  return util::with_context(
      [&]() -> util::Result<void> {
        // created_at stays as it was, so a postponed change keeps its place and still counts as
        // earlier than the note's newer ones.
        auto stmt = TRY(conn_->prepare("UPDATE pending_mutations SET retry_count = ?2, "
                                       "last_error = ?3, next_attempt_at = ?4 WHERE id = ?1"));
        TRY(stmt.bind(1, id));
        TRY(stmt.bind(2, retry_count));
        TRY(stmt.bind(3, last_error));
        TRY(stmt.bind(4, next_attempt_at));
        return stmt.run();
      }(),
      "Failed to update mutation retry");
}

namespace {

// Takes no lock itself; callers hold it. `sql` must use ?1 exactly when `note_id` is given. COUNT
// yields a row even for zero matches, so a missing row is an error, not a zero.
util::Result<std::int32_t> count(Connection &conn, std::string_view sql,
                                 std::optional<std::string_view> note_id) {
  auto stmt = TRY(conn.prepare(sql));
  if (note_id)
    TRY(stmt.bind(1, *note_id));
  if (!TRY(stmt.step()))
    return util::fail("Query returned no rows");
  return TRY(stmt.int32(0));
}

} // namespace

// A change being sent still counts, as its row stays until it is dequeued.
util::Result<bool> MutationsRepository::has_pending_for_note(std::string_view note_id) const {
  auto guard = conn_->lock();
  return TRY(count(*conn_,
                   "SELECT COUNT(*) FROM pending_mutations WHERE note_id = ?1 AND owner_id "
                   "= " NORVANE_ACTIVE_OWNER,
                   note_id)) > 0;
}

util::Result<bool>
MutationsRepository::has_pending_delete_for_note(std::string_view note_id) const {
  auto guard = conn_->lock();
  return TRY(count(
             *conn_,
             "SELECT COUNT(*) FROM pending_mutations WHERE note_id = ?1 AND operation = 'delete' "
             "AND owner_id = " NORVANE_ACTIVE_OWNER,
             note_id)) > 0;
}

util::Result<std::vector<std::string>> MutationsRepository::notes_with_pending_delete() const {
  auto guard = conn_->lock();
  // DISTINCT lists a note once even if several deletes are queued for it.
  auto stmt = TRY(
      conn_->prepare("SELECT DISTINCT note_id FROM pending_mutations WHERE operation = 'delete' "
                     "AND owner_id = " NORVANE_ACTIVE_OWNER));
  std::vector<std::string> out;
  while (TRY(stmt.step()))
    out.push_back(TRY(stmt.text(0)));
  return out;
}

util::Result<std::int32_t> MutationsRepository::count_pending() const {
  auto guard = conn_->lock();
  return count(*conn_,
               "SELECT COUNT(*) FROM pending_mutations WHERE owner_id = " NORVANE_ACTIVE_OWNER,
               std::nullopt);
}

util::Result<bool>
MutationsRepository::has_earlier_for_note(const models::PendingMutation &mutation) const {
  auto guard = conn_->lock();
  // If A and B share a created_at and A has the lower rowid, asking for B gives true and asking
  // for A false. Once the mutation's own row is gone, the inner rowid is NULL: ties no longer
  // count, but strictly older rows still do.
  auto stmt = TRY(conn_->prepare(
      "SELECT EXISTS (SELECT 1 FROM pending_mutations AS m WHERE m.note_id = ?1 AND m.id <> ?2 "
      "AND m.owner_id = " NORVANE_ACTIVE_OWNER " AND (m.created_at < ?3 OR (m.created_at = ?3 "
      "AND m.rowid < (SELECT rowid FROM pending_mutations WHERE id = ?2))))"));
  TRY(stmt.bind(1, mutation.note_id));
  TRY(stmt.bind(2, mutation.id));
  TRY(stmt.bind(3, mutation.created_at));
  // EXISTS yields one row whatever it finds, so only a failed step matters here.
  TRY(stmt.step());
  return TRY(stmt.boolean(0));
}

util::Result<bool> MutationsRepository::has_other_for_note(std::string_view note_id,
                                                           std::string_view mutation_id) const {
  auto guard = conn_->lock();
  // Order plays no part: with A and B queued, either id gives true; with B alone, B's id gives
  // false.
  auto stmt = TRY(conn_->prepare(
      "SELECT EXISTS (SELECT 1 FROM pending_mutations WHERE note_id = ?1 AND id <> ?2 "
      "AND owner_id = " NORVANE_ACTIVE_OWNER ")"));
  TRY(stmt.bind(1, note_id));
  TRY(stmt.bind(2, mutation_id));
  TRY(stmt.step());
  return TRY(stmt.boolean(0));
}

} // namespace db::repository

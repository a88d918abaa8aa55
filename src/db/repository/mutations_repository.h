#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/models.h"

namespace db::repository {

// A queued mutation that a push has read and is sending: while it lives, a
// newer update of its note queues behind it instead of into it, so that the
// row the push ends (removes or reschedules) holds just what was sent.
class SendingMutation {
public:
  SendingMutation(ConnectionHandle conn, models::PendingMutation mutation);
  ~SendingMutation();
  SendingMutation(SendingMutation &&other) noexcept;
  SendingMutation &operator=(SendingMutation &&) = delete;
  SendingMutation(const SendingMutation &) = delete;
  SendingMutation &operator=(const SendingMutation &) = delete;

  // The row as it stood when the sending began.
  [[nodiscard]] const models::PendingMutation &mutation() const { return mutation_; }

private:
  ConnectionHandle conn_;
  models::PendingMutation mutation_;
};

// The queue of local changes waiting for the notes service, scoped to the
// active owner.
class MutationsRepository {
public:
  explicit MutationsRepository(ConnectionHandle conn) : conn_(std::move(conn)) {}
  explicit MutationsRepository(const Database &db) : conn_(db.conn()) {}

  // Queues the mutation. The local owner's update of a note whose last
  // queued change is an update that is not on its way is folded into that
  // one instead (fold_update_payload), which keeps its id, place, version and
  // retry state: the local owner holds at most one update per note waiting.
  [[nodiscard]] util::Result<void> enqueue(const models::PendingMutation &mutation) const;
  // At most ten due mutations, oldest created_at first.
  [[nodiscard]] util::Result<std::vector<models::PendingMutation>> get_ready() const;
  [[nodiscard]] util::Result<void> dequeue(std::string_view id) const;
  // Reads the mutation again and marks it on its way until the result is
  // dropped; nothing when no row has that id any more.
  [[nodiscard]] util::Result<std::optional<SendingMutation>>
  begin_sending(std::string_view id) const;
  [[nodiscard]] util::Result<void> update_retry(std::string_view id, std::int32_t retry_count,
                                                std::string_view last_error,
                                                std::string_view next_attempt_at) const;
  [[nodiscard]] util::Result<bool> has_pending_for_note(std::string_view note_id) const;
  [[nodiscard]] util::Result<bool> has_pending_delete_for_note(std::string_view note_id) const;
  // The notes with a delete queued, for a check of many notes at once.
  [[nodiscard]] util::Result<std::vector<std::string>> notes_with_pending_delete() const;
  [[nodiscard]] util::Result<std::int32_t> count_pending() const;
  // True when the active owner has a mutation of the same note queued before
  // `mutation` (by created_at, then by insertion), due or not.
  [[nodiscard]] util::Result<bool>
  has_earlier_for_note(const models::PendingMutation &mutation) const;
  // True when the active owner has a mutation of the note other than
  // `mutation_id` queued, due or not.
  [[nodiscard]] util::Result<bool> has_other_for_note(std::string_view note_id,
                                                      std::string_view mutation_id) const;

private:
  ConnectionHandle conn_;
};

} // namespace db::repository

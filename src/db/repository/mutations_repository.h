#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/models.h"

namespace db::repository {

// The queue of local changes waiting for the notes service, scoped to the
// active owner.
class MutationsRepository {
public:
  explicit MutationsRepository(ConnectionHandle conn) : conn_(std::move(conn)) {}
  explicit MutationsRepository(const Database &db) : conn_(db.conn()) {}

  [[nodiscard]] util::Result<void> enqueue(const models::PendingMutation &mutation) const;
  // At most ten due mutations, oldest created_at first.
  [[nodiscard]] util::Result<std::vector<models::PendingMutation>> get_ready() const;
  [[nodiscard]] util::Result<void> dequeue(std::string_view id) const;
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

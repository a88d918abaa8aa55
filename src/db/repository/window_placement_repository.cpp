/*
 * Stores and loads where a note's window sits, one row per note id. Both methods take the
 * connection's lock first and the statement after it, so the statement is reset before the lock is
 * let go. A failed bind, step or column read ends the call with that error.
 */
#include "db/repository/window_placement_repository.h"

#include "db/statement.h"

namespace db::repository {

util::Result<std::optional<models::WindowPlacement>>
WindowPlacementRepository::get(std::string_view note_id) const {
  auto guard = conn_->lock();
  auto stmt =
      TRY(conn_->prepare("SELECT note_id, x, y, width, height, always_on_top, display_index "
                         "FROM window_placements WHERE note_id = ?1"));
  TRY(stmt.bind(1, note_id));
  // No row is not an error: a note without a saved placement gives an empty optional.
  if (!TRY(stmt.step()))
    return std::optional<models::WindowPlacement>{};
  models::WindowPlacement p;
  p.note_id = TRY(stmt.text(0));
  p.x = TRY(stmt.int32(1));
  p.y = TRY(stmt.int32(2));
  p.width = TRY(stmt.int32(3));
  p.height = TRY(stmt.int32(4));
  p.always_on_top = TRY(stmt.boolean(5));
  // The one column here that may be NULL; a NULL in the others fails the read.
  p.display_index = TRY(stmt.optional_int32(6));
  return p;
}

util::Result<void> WindowPlacementRepository::upsert(const models::WindowPlacement &p) const {
  auto guard = conn_->lock();
  // The lambda gives TRY a function to return from, so early failures also pass through
  // with_context and gain its message.
  return util::with_context(
      [&]() -> util::Result<void> {
        auto stmt = TRY(conn_->prepare(
            "INSERT INTO window_placements (note_id, x, y, width, height, always_on_top, "
            "display_index) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
            "ON CONFLICT(note_id) DO UPDATE SET x = excluded.x, y = excluded.y, "
            "width = excluded.width, height = excluded.height, "
            "always_on_top = excluded.always_on_top, display_index = excluded.display_index"));
        TRY(stmt.bind(1, p.note_id));
        TRY(stmt.bind(2, p.x));
        TRY(stmt.bind(3, p.y));
        TRY(stmt.bind(4, p.width));
        TRY(stmt.bind(5, p.height));
        TRY(stmt.bind(6, p.always_on_top));
        TRY(stmt.bind(7, p.display_index));
        return stmt.run();
      }(),
      "Failed to upsert window placement");
}

} // namespace db::repository

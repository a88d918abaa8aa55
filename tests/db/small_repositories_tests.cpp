/*
 * Checks the metadata and window placement repositories on the store of the shared fixture. Writes
 * go through the repositories and raw SQL changes the rows in between, to show which columns a
 * second write renews and which values a read refuses.
 */
#include "test_store.h"

#include "db/repository/notes_repository.h"
#include "db/repository/window_placement_repository.h"

using db::repository::MetadataRepository;
using db::repository::WindowPlacementRepository;

TEST_F(StoreTest, MetadataSetReplacesGetReadsRemoveForgets) {
  MetadataRepository meta(database());
  EXPECT_FALSE(meta.get("missing")->has_value());
  EXPECT_TRUE(meta.remove("missing"));
  ASSERT_TRUE(meta.set("k", "one"));
  // Backdates the row so that a renewed time is certain to differ, however quickly the second set
  // follows.
  exec("UPDATE sync_metadata SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(meta.set("k", "two"));
  EXPECT_EQ(meta.get("k")->value(), "two");
  {
    // The raw handle is used under the connection's lock, and the block releases it before the
    // repository is called again.
    auto guard = database().conn()->lock();
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(database().conn()->handle(),
                       "SELECT COUNT(*), MIN(updated_at) FROM sync_metadata", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 1);
    EXPECT_STRNE(reinterpret_cast<const char *>(sqlite3_column_text(s, 1)), "2000-01-01 00:00:00");
    sqlite3_finalize(s);
  }
  ASSERT_TRUE(meta.remove("k"));
  EXPECT_FALSE(meta.get("k")->has_value());
}

TEST_F(StoreTest, PlacementsAreSharedByOwnersAndOutliveTheirNote) {
  WindowPlacementRepository placements(database());
  EXPECT_FALSE(placements.get("n")->has_value());
  db::repository::NotesRepository notes(database());
  ASSERT_TRUE(notes.upsert(make_note("n")));
  // The negative x must come back unchanged, and the display index starts out absent.
  db::models::WindowPlacement p{"n", -20, 40, 350, 400, true, std::nullopt};
  ASSERT_TRUE(placements.upsert(p));
  sign_in("tid:oid");
  EXPECT_EQ(placements.get("n")->value(), p);
  sign_out();
  ASSERT_TRUE(notes.delete_note("n"));
  p.x = 5;
  p.display_index = 1;
  ASSERT_TRUE(placements.upsert(p));
  EXPECT_EQ(placements.get("n")->value(), p);
  // Too large for a 32-bit int, so the read fails instead of cutting the width down.
  exec("UPDATE window_placements SET width = 5000000000");
  EXPECT_FALSE(placements.get("n"));
}

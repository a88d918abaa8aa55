/*
 * Runs the notes repository against a real SQLite file and checks what it lists, stores, refuses
 * and rolls back. Each test writes through the repository and reads back through it, while raw SQL
 * plants values that the repository would not write itself. Results depend on the active owner
 * kept in the store's metadata, so the point at which a test signs in or out decides which notes
 * it sees. Many results are nested: the outer one tells whether the query worked, the inner
 * optional whether a note was found.
 */
#include "test_store.h"

#include "db/repository/notes_repository.h"

using db::repository::NotesRepository;

class NotesRepositoryTest : public StoreTest {
protected:
  // Builds a new repository for every call, so nothing a test reads back can come from members of
  // an earlier repository object.
  NotesRepository notes() const { return NotesRepository(database()); }

  // Another owner's note "k" with the item "ko", then the local owner's notes
  // z, y, m, c, b (y, m and c with one updated_at), each but m with two items
  // written against the order of their positions.
  void seed_two_owners() {
    // A note goes to whoever is active when it is written, so "k" and its item have to be stored
    // between the sign-in and the sign-out. The function ends signed out, which leaves the local
    // owner active for the caller.
    sign_in("tid:oid");
    ASSERT_TRUE(notes().upsert(make_note("k", "2026-01-05T00:00:00+00:00")));
    ASSERT_TRUE(notes().upsert_checklist_items("k", {make_item("ko", "k", 0, "theirs")}));
    sign_out();
    const std::string same = "2026-01-03T00:00:00+00:00";
    // The notes are written in the order the list is expected to have: z is newest, b is oldest,
    // and the three equal ones between them keep this order.
    for (const auto &n :
         {make_note("z", "2026-01-04T00:00:00+00:00"), make_note("y", same), make_note("m", same),
          make_note("c", same), make_note("b", "2026-01-01T00:00:00+00:00")})
      ASSERT_TRUE(notes().upsert(n));
    // Leaves out "m", which stays without items. For "z" the item z1 at position 1 is written
    // before z0 at position 0, so a list in writing order would come out wrong.
    for (const std::string id : {"z", "y", "c", "b"})
      ASSERT_TRUE(notes().upsert_checklist_items(
          id, {make_item(id + "1", id, 1, id + " one"), make_item(id + "0", id, 0, id + " zero")}));
  }
};

TEST_F(NotesRepositoryTest, GetAllListsEveryNoteOfTheOwnerNewestFirstWithItemsByPosition) {
  EXPECT_TRUE(notes().get_all()->empty());
  // The three dates put the notes in the order d, a, p, while they are written as a, d, p. Neither
  // writing order nor id order would pass.
  auto archived = make_note("a", "2026-01-02T00:00:00+00:00");
  archived.archived = true;
  auto deleted = make_note("d", "2026-01-03T00:00:00+00:00");
  deleted.deleted_at = "2026-01-03T00:00:00+00:00";
  // The half second also has to survive: the whole note is compared below, so a timestamp
  // rewritten in another form would fail.
  auto plain = make_note("p", "2026-01-01T00:00:00.5+00:00");
  for (const auto &n : {archived, deleted, plain})
    ASSERT_TRUE(notes().upsert(n));
  // Positions need not be consecutive. Items at 2 and 0 are accepted, sorted, and keep those
  // numbers.
  ASSERT_TRUE(notes().upsert_checklist_items(
      "a", {make_item("i2", "a", 2, "second"), make_item("i0", "a", 0, "first")}));

  auto all = notes().get_all();
  ASSERT_TRUE(all) << all.error().describe();
  ASSERT_EQ(all->size(), 3u);
  // Deleted and archived notes are part of the list; a caller that wants neither has to filter by
  // their fields.
  EXPECT_EQ((*all)[0].note, deleted);
  EXPECT_EQ((*all)[1].note, archived);
  EXPECT_EQ((*all)[2].note, plain);
  ASSERT_EQ((*all)[1].checklist_items.size(), 2u);
  EXPECT_EQ((*all)[1].checklist_items[0], make_item("i0", "a", 0, "first"));
  EXPECT_EQ((*all)[1].checklist_items[1], make_item("i2", "a", 2, "second"));
  EXPECT_TRUE((*all)[2].checklist_items.empty());
}

// Items are matched to their notes apart from the order the notes come in:
// notes whose ids sort otherwise, a note without items between two with items,
// equal updated_at (kept in the order of writing) and another owner's items,
// one of which would not convert.
TEST_F(NotesRepositoryTest, GetAllHandsEachNoteItsOwnItemsWhateverTheOrderOfTheirIds) {
  ASSERT_NO_FATAL_FAILURE(seed_two_owners());
  // The position column takes this text because SQLite keeps a value that it cannot turn into a
  // number. The damage shows only when the row is converted on reading.
  exec("UPDATE checklist_items SET position = 'first' WHERE id = 'ko'");

  auto all = notes().get_all();
  ASSERT_TRUE(all) << all.error().describe();
  std::vector<std::string> listed;
  for (const auto &entry : *all) {
    listed.push_back(entry.note.id);
    const auto &id = entry.note.id;
    // "m" stands between y and c, which both have items, so an item handed to the neighbouring
    // note would show up here or in the counts below.
    if (id == "m") {
      EXPECT_TRUE(entry.checklist_items.empty());
      continue;
    }
    ASSERT_EQ(entry.checklist_items.size(), 2u) << id;
    EXPECT_EQ(entry.checklist_items[0], make_item(id + "0", id, 0, id + " zero"));
    EXPECT_EQ(entry.checklist_items[1], make_item(id + "1", id, 1, id + " one"));
  }
  // By id alone the middle three would be c, m, y; by date they are equal. The list has to keep
  // them as y, m, c, as they were written.
  EXPECT_EQ(listed, (std::vector<std::string>{"z", "y", "m", "c", "b"}));

  // The same item fails the list of its own owner.
  sign_in("tid:oid");
  // The damaged item now belongs to a listed note, which shows that the success above came from
  // leaving the item out and not from accepting its value.
  EXPECT_FALSE(notes().get_all());
}

// get_all builds its list apart from for_each's walk; both must give the same
// notes, or fail with the same first error: a bad item counts at its note's
// turn, after the rows listed before it, and a bad note id in any item row
// fails the list at once.
TEST_F(NotesRepositoryTest, GetAllGivesTheListAndTheFirstErrorOfForEach) {
  // One way of damaging the seeded store, with the outcome that both reading methods must share. A
  // null error means that both succeed.
  struct Case {
    const char *what;
    const char *damage;
    // The first error both give, or none.
    const char *error;
  };
  // Notes are read in the order z, y, m, c, b, which decides the first error. A bad y1 is met
  // before a bad c, and a bad y before the bad b0. For the two items of "c", the text 'late' sorts
  // after the integer 0 in SQLite, so c0 is read first and its text is what fails, although c1 was
  // damaged first. In the last case "z" is bad too and comes first in the list, yet the item's
  // note id wins. Foreign keys are off for that update because the blob matches no note's id.
  const Case cases[] = {
      {"sound store", "", nullptr},
      {"bad item of an unlisted note", "UPDATE checklist_items SET position = 'x' WHERE id = 'ko'",
       nullptr},
      {"bad item before a bad note",
       "UPDATE checklist_items SET completed = 3000000000 WHERE id = 'y1';"
       "UPDATE notes SET version = 'seven' WHERE id = 'c'",
       "Integer 3000000000 out of range at index 3"},
      {"bad note before a bad item",
       "UPDATE notes SET deleted_at = X'04' WHERE id = 'y';"
       "UPDATE checklist_items SET text = X'00' WHERE id = 'b0'",
       "Invalid column type Blob at index: 7, name: deleted_at (expected Text)"},
      {"two bad items of one note",
       "UPDATE checklist_items SET position = 'late' WHERE id = 'c1';"
       "UPDATE checklist_items SET text = X'01' WHERE id = 'c0'",
       "Invalid column type Blob at index: 2, name: text (expected Text)"},
      {"bad note id of an unlisted note's item",
       "PRAGMA foreign_keys = OFF; UPDATE checklist_items SET note_id = X'6b' WHERE id = 'ko';"
       "PRAGMA foreign_keys = ON; UPDATE notes SET version = 'seven' WHERE id = 'z'",
       "Invalid column type Blob at index: 0, name: note_id (expected Text)"},
  };
  for (const Case &c : cases) {
    // Clears both owners' rows, since damage from the case before would otherwise remain. Items
    // are deleted by themselves because deleting notes cannot reach an item whose note_id matches
    // no note.
    exec("DELETE FROM checklist_items; DELETE FROM notes");
    ASSERT_NO_FATAL_FAILURE(seed_two_owners());
    exec(c.damage);

    std::vector<db::models::NoteWithItems> walked;
    // Rebuilds get_all's result from the two callbacks, the first for a note and the second for an
    // item. The fields are copied into model values so that they can be compared after the walk
    // has ended.
    const auto walk = notes().for_each(
        [&](const db::repository::NoteRow &row) {
          db::models::Note n{.id = std::string(row.id),
                             .note_type = std::string(row.note_type),
                             .title = std::string(row.title),
                             .content = std::string(row.content),
                             .color = std::string(row.color),
                             .pinned = row.pinned,
                             .archived = row.archived,
                             .deleted_at = row.deleted_at
                                               ? std::optional<std::string>(*row.deleted_at)
                                               : std::nullopt,
                             .version = row.version,
                             .sync_state = std::string(row.sync_state),
                             .created_at = std::string(row.created_at),
                             .updated_at = std::string(row.updated_at)};
          walked.push_back({std::move(n), {}});
        },
        [&](const db::repository::ChecklistItemRow &row) {
          // Relies on a note's row being handed over before the rows of its items, so the last
          // note walked is the owner. An item that arrived under another note would make the two
          // lists differ.
          walked.back().checklist_items.push_back({std::string(row.id), walked.back().note.id,
                                                   std::string(row.text), row.completed,
                                                   row.position});
        });
    const auto all = notes().get_all();
    ASSERT_EQ(all.has_value(), c.error == nullptr) << c.what;
    ASSERT_EQ(walk.has_value(), c.error == nullptr) << c.what;
    if (c.error != nullptr) {
      EXPECT_EQ(all.error().describe(), c.error) << c.what;
      EXPECT_EQ(walk.error().describe(), c.error) << c.what;
      // A failed walk may already have handed over some notes, so `walked` is compared only when
      // both methods succeed.
      continue;
    }
    EXPECT_EQ(*all, walked) << c.what;
    // Five are the local owner's notes; "k" of the other owner must not be counted. This also
    // keeps two equally empty lists from passing.
    EXPECT_EQ(all->size(), 5u) << c.what;
  }
}

TEST_F(NotesRepositoryTest, NotesFollowTheActiveOwnerAcrossSignInAndSignOut) {
  ASSERT_TRUE(notes().upsert(make_note("local-note")));
  sign_in("tid:oid");
  EXPECT_TRUE(notes().get_all()->empty());
  // A note of another owner reads as not found, not as an error: the query succeeds with an empty
  // optional.
  EXPECT_FALSE(notes().get_by_id("local-note")->has_value());
  ASSERT_TRUE(notes().delete_note("local-note")); // another owner's note: nothing deleted
  ASSERT_TRUE(notes().upsert(make_note("account-note")));
  sign_out();
  auto all = notes().get_all();
  ASSERT_EQ(all->size(), 1u);
  // Also proves that the delete made while signed in, which reported success, left this note in
  // place.
  EXPECT_EQ((*all)[0].note.id, "local-note");
  sign_in("tid:oid");
  EXPECT_EQ(notes().get_all()->at(0).note.id, "account-note");
}

// The id alone identifies a note for upsert, whoever owns it. Writing "n" while signed in
// therefore updates the local row and changes its owner instead of adding a second row.
TEST_F(NotesRepositoryTest, UpsertMovesAnExistingNoteToTheActiveOwnerAndKeepsCreatedAt) {
  ASSERT_TRUE(notes().upsert(make_note("n")));
  sign_in("tid:oid");
  auto changed = make_note("n", "2026-02-01T00:00:00+00:00");
  // Differs from the stored creation time on purpose, so that the check below can tell a kept
  // value from an overwritten one.
  changed.created_at = "2030-01-01T00:00:00+00:00";
  changed.title = "changed";
  changed.version = 7;
  ASSERT_TRUE(notes().upsert(changed));
  auto got = notes().get_by_id("n");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->note.created_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ((*got)->note.title, "changed");
  EXPECT_EQ((*got)->note.version, 7);
  sign_out();
  // The local owner has lost the note, so it was moved and not copied.
  EXPECT_TRUE(notes().get_all()->empty());
}

TEST_F(NotesRepositoryTest, UpsertOutsideTheAllowedValuesFailsAndStoresNothing) {
  auto bad_type = make_note("t");
  bad_type.note_type = "drawing";
  auto bad_state = make_note("s");
  bad_state.sync_state = "lost";
  for (const auto &n : {bad_type, bad_state}) {
    auto r = notes().upsert(n);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Failed to upsert note");
    // The repository's own message is the outer one. The reason, a CHECK constraint of the table,
    // is found one level down in the cause.
    EXPECT_NE(r.error().cause()->message().find("CHECK"), std::string::npos);
  }
  EXPECT_TRUE(notes().get_all()->empty());
}

TEST_F(NotesRepositoryTest, ReadingConvertsStoredValuesStrictly) {
  ASSERT_TRUE(notes().upsert(make_note("n")));
  // A stored 2 counts as true, so the flag is not limited to 0 and 1. It stays at 2 for the rest
  // of the test, and only the version makes the later reads fail.
  exec("UPDATE notes SET pinned = 2");
  EXPECT_TRUE(notes().get_by_id("n")->value().note.pinned);
  // SQLite integers have 64 bits, but 3000000000 is above 2147483647, the largest 32-bit int. The
  // read has to fail instead of wrapping to a negative version.
  exec("UPDATE notes SET version = 3000000000");
  EXPECT_FALSE(notes().get_all());
  EXPECT_FALSE(notes().get_by_id("n"));
  exec("UPDATE notes SET version = 'seven'");
  EXPECT_FALSE(notes().get_all());
}

TEST_F(NotesRepositoryTest, ChecklistReplacementIsOneTransaction) {
  ASSERT_TRUE(notes().upsert(make_note("n")));
  ASSERT_TRUE(notes().upsert(make_note("other")));
  const std::vector<db::models::ChecklistItem> before = {make_item("a", "n", 0),
                                                         make_item("b", "n", 1)};
  ASSERT_TRUE(notes().upsert_checklist_items("n", before));
  ASSERT_TRUE(notes().upsert_checklist_items("other", {make_item("taken", "other", 0)}));

  // Both lists start with items that are acceptable alone, so the failure comes after work has
  // begun: at "z", the second item at position 1, or at "taken", since item ids are unique across
  // notes. Afterwards "a" and "b" must still be there and "x" must not.
  const std::vector<std::vector<db::models::ChecklistItem>> failing = {
      {make_item("x", "n", 0), make_item("y", "n", 1),
       make_item("z", "n", 1)},                             // duplicate position
      {make_item("x", "n", 0), make_item("taken", "n", 1)}, // id used by another note
  };
  for (const auto &items : failing) {
    EXPECT_FALSE(notes().upsert_checklist_items("n", items));
    EXPECT_EQ(*notes().get_checklist_items("n"), before);
  }
  // A missing note: the foreign key refuses items, an empty list is fine.
  EXPECT_FALSE(notes().upsert_checklist_items("missing", {make_item("q", "missing", 0)}));
  EXPECT_TRUE(notes().get_checklist_items("missing")->empty());
  EXPECT_TRUE(notes().upsert_checklist_items("missing", {}));

  // The store stays usable after a rollback, and items go under the argument's note id.
  ASSERT_TRUE(notes().upsert_checklist_items("n", {make_item("c", "somewhere-else", 5)}));
  EXPECT_EQ(*notes().get_checklist_items("n"), (std::vector{make_item("c", "n", 5)}));
  // An empty list is a replacement as well: it removes the items the note had.
  ASSERT_TRUE(notes().upsert_checklist_items("n", {}));
  EXPECT_TRUE(notes().get_checklist_items("n")->empty());
}

TEST_F(NotesRepositoryTest, DeletingANoteTakesItsItemsAlong) {
  ASSERT_TRUE(notes().upsert(make_note("n")));
  ASSERT_TRUE(notes().upsert_checklist_items("n", {make_item("a", "n", 0)}));
  ASSERT_TRUE(notes().delete_note("n"));
  EXPECT_FALSE(notes().get_by_id("n")->has_value());
  EXPECT_TRUE(notes().get_checklist_items("n")->empty());
  // Deleting an unknown id succeeds, so a caller may repeat a delete.
  EXPECT_TRUE(notes().delete_note("never-there"));
}

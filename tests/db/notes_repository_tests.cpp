#include "test_store.h"

#include "db/repository/notes_repository.h"

using db::repository::NotesRepository;

class NotesRepositoryTest : public StoreTest {
protected:
  NotesRepository notes() const { return NotesRepository(database()); }
};

TEST_F(NotesRepositoryTest, GetAllListsEveryNoteOfTheOwnerNewestFirstWithItemsByPosition) {
  EXPECT_TRUE(notes().get_all()->empty());
  auto archived = make_note("a", "2026-01-02T00:00:00+00:00");
  archived.archived = true;
  auto deleted = make_note("d", "2026-01-03T00:00:00+00:00");
  deleted.deleted_at = "2026-01-03T00:00:00+00:00";
  auto plain = make_note("p", "2026-01-01T00:00:00.5+00:00");
  for (const auto &n : {archived, deleted, plain})
    ASSERT_TRUE(notes().upsert(n));
  ASSERT_TRUE(notes().upsert_checklist_items(
      "a", {make_item("i2", "a", 2, "second"), make_item("i0", "a", 0, "first")}));

  auto all = notes().get_all();
  ASSERT_TRUE(all) << all.error().describe();
  ASSERT_EQ(all->size(), 3u);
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
  sign_in("tid:oid");
  ASSERT_TRUE(notes().upsert(make_note("k", "2026-01-05T00:00:00+00:00")));
  ASSERT_TRUE(notes().upsert_checklist_items("k", {make_item("ko", "k", 0, "theirs")}));
  exec("UPDATE checklist_items SET position = 'first' WHERE id = 'ko'");
  sign_out();
  const std::string same = "2026-01-03T00:00:00+00:00";
  for (const auto &n :
       {make_note("z", "2026-01-04T00:00:00+00:00"), make_note("y", same), make_note("m", same),
        make_note("c", same), make_note("b", "2026-01-01T00:00:00+00:00")})
    ASSERT_TRUE(notes().upsert(n));
  for (const std::string id : {"z", "y", "c", "b"})
    ASSERT_TRUE(notes().upsert_checklist_items(
        id, {make_item(id + "1", id, 1, id + " one"), make_item(id + "0", id, 0, id + " zero")}));

  auto all = notes().get_all();
  ASSERT_TRUE(all) << all.error().describe();
  std::vector<std::string> listed;
  for (const auto &entry : *all) {
    listed.push_back(entry.note.id);
    const auto &id = entry.note.id;
    if (id == "m") {
      EXPECT_TRUE(entry.checklist_items.empty());
      continue;
    }
    ASSERT_EQ(entry.checklist_items.size(), 2u) << id;
    EXPECT_EQ(entry.checklist_items[0], make_item(id + "0", id, 0, id + " zero"));
    EXPECT_EQ(entry.checklist_items[1], make_item(id + "1", id, 1, id + " one"));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"z", "y", "m", "c", "b"}));

  // The same item fails the list of its own owner.
  sign_in("tid:oid");
  EXPECT_FALSE(notes().get_all());
}

TEST_F(NotesRepositoryTest, NotesFollowTheActiveOwnerAcrossSignInAndSignOut) {
  ASSERT_TRUE(notes().upsert(make_note("local-note")));
  sign_in("tid:oid");
  EXPECT_TRUE(notes().get_all()->empty());
  EXPECT_FALSE(notes().get_by_id("local-note")->has_value());
  ASSERT_TRUE(notes().delete_note("local-note")); // another owner's note: nothing deleted
  ASSERT_TRUE(notes().upsert(make_note("account-note")));
  sign_out();
  auto all = notes().get_all();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].note.id, "local-note");
  sign_in("tid:oid");
  EXPECT_EQ(notes().get_all()->at(0).note.id, "account-note");
}

TEST_F(NotesRepositoryTest, UpsertMovesAnExistingNoteToTheActiveOwnerAndKeepsCreatedAt) {
  ASSERT_TRUE(notes().upsert(make_note("n")));
  sign_in("tid:oid");
  auto changed = make_note("n", "2026-02-01T00:00:00+00:00");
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
    EXPECT_NE(r.error().cause()->message().find("CHECK"), std::string::npos);
  }
  EXPECT_TRUE(notes().get_all()->empty());
}

TEST_F(NotesRepositoryTest, ReadingConvertsStoredValuesStrictly) {
  ASSERT_TRUE(notes().upsert(make_note("n")));
  exec("UPDATE notes SET pinned = 2");
  EXPECT_TRUE(notes().get_by_id("n")->value().note.pinned);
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
  ASSERT_TRUE(notes().upsert_checklist_items("n", {}));
  EXPECT_TRUE(notes().get_checklist_items("n")->empty());
}

TEST_F(NotesRepositoryTest, DeletingANoteTakesItsItemsAlong) {
  ASSERT_TRUE(notes().upsert(make_note("n")));
  ASSERT_TRUE(notes().upsert_checklist_items("n", {make_item("a", "n", 0)}));
  ASSERT_TRUE(notes().delete_note("n"));
  EXPECT_FALSE(notes().get_by_id("n")->has_value());
  EXPECT_TRUE(notes().get_checklist_items("n")->empty());
  EXPECT_TRUE(notes().delete_note("never-there"));
}

/*
 * Checks what the note commands store, queue and answer, mostly by calling their functions
 * directly with typed requests. Tests compare the returned record, the stored note with its items,
 * and the rows of pending_mutations. An update queues the version it was sent with, while the
 * stored note gets that version plus one. Tests that need several updates as separate rows sign in
 * first. The concurrent test runs writers against an observer to check that a note and its queued
 * change become visible together.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "command_fixture.h"
#include "commands/notes/note_commands.h"
#include "db/repository/notes_repository.h"

namespace {

namespace notes = commands::notes;
using notes::ChecklistItemResponse;
using notes::CreateNoteCommand;
using notes::UpdateNoteCommand;

class NoteCommandsTest : public CommandTest {
protected:
  notes::NoteResponse create(CreateNoteCommand request) {
    auto created = notes::create_note(*runtime_, std::move(request), *db_);
    EXPECT_TRUE(created) << created.error().describe();
    return created ? *created : notes::NoteResponse{};
  }
  // Without an id the command has to make one. checklist_items is left unset, which differs from
  // an empty list: unset leaves stored items alone.
  static CreateNoteCommand text_note(std::optional<std::string> id = std::nullopt) {
    return {.id = std::move(id), .note_type = "text", .title = "", .content = "", .color = "sand"};
  }
  // Returns the result unopened because several tests expect a refusal. Passes the window double
  // along, as an update with pinned given also asks the note's window.
  util::Result<notes::NoteResponse> update(UpdateNoteCommand request) {
    return notes::update_note(*runtime_, std::move(request), *windows_, *db_);
  }
  std::vector<db::models::ChecklistItem> stored_items(const std::string &id) {
    return db::repository::NotesRepository(*db_).get_checklist_items(id).value();
  }
};

TEST_F(NoteCommandsTest, CreateStoresAFreshPendingNoteAndQueuesItsCreate) {
  const auto note = create(text_note());
  // A version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      note.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << note.id;
  // The id and both timestamps are made during the call, so they are copied from the note itself;
  // the other fields are checked against fixed values.
  EXPECT_EQ(note, (notes::NoteResponse{.id = note.id,
                                       .note_type = "text",
                                       .title = "",
                                       .content = "",
                                       .color = "sand",
                                       .pinned = false,
                                       .archived = false,
                                       .deleted_at = std::nullopt,
                                       .version = 1,
                                       .sync_state = "pending",
                                       .created_at = note.created_at,
                                       .updated_at = note.updated_at,
                                       .checklist_items = {}}));
  EXPECT_LE(note.created_at, note.updated_at);

  const auto queued = mutations();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].note_id, note.id);
  EXPECT_EQ(queued[0].operation, "create");
  // The payload carries the fields of the request plus the generated id. Unset checklist items
  // give no key at all.
  EXPECT_EQ(queued[0].payload,
            R"({"id":")" + note.id + R"(","type":"text","title":"","content":"","color":"sand"})");
  EXPECT_EQ(queued[0].version, 1);
  EXPECT_EQ(queued[0].retry_count, 0);
  EXPECT_FALSE(queued[0].has_last_error);
  EXPECT_EQ(queued[0].created_at, queued[0].next_attempt_at);
  EXPECT_EQ(queued[0].id.size(), 36u);
}

TEST_F(NoteCommandsTest, CreateWithAnExistingIdOverwritesButKeepsCreatedAtAndItems) {
  auto first = text_note("n1");
  first.note_type = "checklist";
  first.checklist_items = {{"a", "milk", false, 0}, {"b", "eggs", true, 1}};
  const auto original = create(first);
  EXPECT_EQ(original.checklist_items, first.checklist_items);

  // This request has no checklist_items, so the items stored by the first one stay, even though
  // the type changes to text.
  auto second = text_note("n1");
  second.title = "again";
  const auto replaced = create(second);
  EXPECT_EQ(replaced.title, "again");
  EXPECT_EQ(replaced.created_at, original.created_at);
  EXPECT_EQ(replaced.checklist_items, first.checklist_items);
  EXPECT_EQ(stored_items("n1").size(), 2u);

  const auto queued = mutations();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(
      queued[0].payload,
      R"({"id":"n1","type":"checklist","title":"","content":"","color":"sand","checklistItems":[)"
      R"({"id":"a","text":"milk","completed":false,"position":0},)"
      R"({"id":"b","text":"eggs","completed":true,"position":1}]})");
  // Queued as a second create, not as an update, and without the kept items, which this request
  // did not name.
  EXPECT_EQ(queued[1].operation, "create");
  EXPECT_EQ(queued[1].payload,
            R"({"id":"n1","type":"text","title":"again","content":"","color":"sand"})");
}

TEST_F(NoteCommandsTest, FailedWritesKeepEarlierStepsAndQueueNothing) {
  auto bad_type = text_note("n1");
  bad_type.note_type = "memo";
  const auto refused = notes::create_note(*runtime_, bad_type, *db_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to upsert note");
  EXPECT_EQ(call("get_note", R"({"noteId":"n1"})"), (Answer{true, "null"}));

  // Repeated positions fail the item replacement after the note is written:
  // the note stays, without items and without a queued change.
  const std::vector<ChecklistItemResponse> clashing{{"a", "x", false, 0}, {"b", "y", false, 0}};
  auto clash = text_note("n2");
  clash.checklist_items = clashing;
  const auto failed_create = notes::create_note(*runtime_, clash, *db_);
  ASSERT_FALSE(failed_create);
  // SQLite's own message, as it stands.
  EXPECT_EQ(failed_create.error().message(),
            "UNIQUE constraint failed: checklist_items.note_id, checklist_items.position");
  const auto kept = notes::get_note(*runtime_, "n2", *db_).value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, 1);
  EXPECT_TRUE(kept->checklist_items.empty());
  EXPECT_TRUE(mutations().empty());

  // The same for an update: merged note written, old items kept.
  auto listed = text_note("n3");
  listed.checklist_items = {{"i", "old", false, 0}};
  create(listed);
  // The note is written before its items, so the title and version 6 + 1 = 7 stick, although the
  // stored version was 1 and the command fails.
  EXPECT_FALSE(update({.id = "n3", .title = "new", .version = 6, .checklist_items = clashing}));
  const auto merged = notes::get_note(*runtime_, "n3", *db_).value();
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->title, "new");
  EXPECT_EQ(merged->version, 7);
  EXPECT_EQ(merged->checklist_items, listed.checklist_items);
  EXPECT_EQ(mutations().size(), 1u);
}

TEST_F(NoteCommandsTest, UpdateAppliesGivenFieldsAndQueuesExactlyThem) {
  // An account's updates are queued one by one; the local owner's would fold.
  sign_in("tenant:account");
  auto base = text_note("n1");
  base.title = "old";
  base.content = "body";
  base.checklist_items = {{"a", "milk", false, 0}};
  const auto original = create(base);

  // Only id and version: everything kept, version from the sent one.
  const auto touched = update({.id = "n1", .version = 7});
  ASSERT_TRUE(touched) << touched.error().describe();
  EXPECT_EQ(touched->title, "old");
  EXPECT_EQ(touched->content, "body");
  EXPECT_EQ(touched->checklist_items, base.checklist_items);
  // 7 + 1: the stored version, 1 until now, plays no part.
  EXPECT_EQ(touched->version, 8);
  EXPECT_EQ(touched->sync_state, "pending");
  EXPECT_EQ(touched->created_at, original.created_at);
  EXPECT_GE(touched->updated_at, original.updated_at);

  // Sent below the stored version: the sent one still decides.
  const auto older = update({.id = "n1", .version = 3});
  ASSERT_TRUE(older);
  // 3 + 1, although the note stood at 8, so a stored version can go down.
  EXPECT_EQ(older->version, 4);

  // Sets every field. An empty content is a given value and replaces the old body. The item list
  // is replaced as a whole: a goes and z comes in at position 5, so positions need not start at 0.
  const auto full =
      update({.id = "n1",
              .title = "new",
              .content = "",
              .color = "blue",
              .pinned = true,
              .archived = true,
              .deleted_at = "2024-05-01T10:00:00+00:00",
              .version = 4,
              .checklist_items = std::vector<ChecklistItemResponse>{{"z", "tea", true, 5}}});
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (notes::NoteResponse{.id = "n1",
                                        .note_type = "text",
                                        .title = "new",
                                        .content = "",
                                        .color = "blue",
                                        .pinned = true,
                                        .archived = true,
                                        .deleted_at = "2024-05-01T10:00:00+00:00",
                                        .version = 5,
                                        .sync_state = "pending",
                                        .created_at = original.created_at,
                                        .updated_at = full->updated_at,
                                        .checklist_items = {{"z", "tea", true, 5}}}));

  // A null deletedAt reads as not given, and an empty list clears the items.
  const auto cleared =
      update({.id = "n1", .version = 5, .checklist_items = std::vector<ChecklistItemResponse>{}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->deleted_at, "2024-05-01T10:00:00+00:00");
  EXPECT_TRUE(cleared->checklist_items.empty());
  EXPECT_TRUE(stored_items("n1").empty());

  const auto queued = mutations();
  ASSERT_EQ(queued.size(), 5u);
  // Payloads name the given fields in a fixed order and the version as sent; the note id stands in
  // its own column instead.
  const std::pair<const char *, int> expected[] = {
      {R"({"version":7})", 7},
      {R"({"version":3})", 3},
      {R"({"title":"new","content":"","color":"blue","pinned":true,"archived":true,)"
       R"("deletedAt":"2024-05-01T10:00:00+00:00","version":4,)"
       R"("checklistItems":[{"id":"z","text":"tea","completed":true,"position":5}]})",
       4},
      {R"({"version":5,"checklistItems":[]})", 5},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Index 0 is the create, hence the offset of one.
    EXPECT_EQ(queued[i + 1].operation, "update");
    EXPECT_EQ(queued[i + 1].note_id, "n1");
    EXPECT_EQ(queued[i + 1].payload, expected[i].first);
    EXPECT_EQ(queued[i + 1].version, expected[i].second);
  }
}

TEST_F(NoteCommandsTest, UpdateAtTheLargestVersionIsRefusedAndWritesNothing) {
  const auto note = create(text_note("n1"));
  // 2147483647 is the largest 32-bit signed value, so storing the sent version plus one would
  // overflow. One less still works, as the last line shows: it stores 2147483647.
  const auto refused = update({.id = "n1", .title = "x", .version = 2147483647});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Cannot update note: version 2147483647 is the highest supported");
  EXPECT_EQ(mutations().size(), 1u);
  const auto stored = db::repository::NotesRepository(*db_).get_by_id("n1").value();
  EXPECT_EQ(stored->note.title, "");
  EXPECT_EQ(stored->note.version, 1);
  EXPECT_TRUE(update({.id = "n1", .version = 2147483646}));
}

TEST_F(NoteCommandsTest, DeleteQueuesTheStoredVersionWithAnEmptyPayload) {
  create(text_note("n1"));
  ASSERT_TRUE(update({.id = "n1", .version = 4}));
  ASSERT_TRUE(notes::delete_note(*runtime_, "n1", *db_));
  const auto queued = mutations();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[2].operation, "delete");
  EXPECT_EQ(queued[2].payload, "{}");
  // The update sent 4 and stored 5, and the delete takes its version from the store because the
  // command is given just an id.
  EXPECT_EQ(queued[2].version, 5);

  const auto again = notes::delete_note(*runtime_, "n1", *db_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Note not found");
  EXPECT_EQ(mutations().size(), 3u);
}

TEST_F(NoteCommandsTest, UnknownOrForeignNotesAreNotFound) {
  create(text_note("mine"));
  sign_in("tenant:account");
  // A foreign note and one that does not exist get the same answers, so a caller cannot tell them
  // apart. Reading one is no error: it gives an empty value.
  for (const char *id : {"mine", "nobody"}) {
    const auto updated = update({.id = id, .version = 1});
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message(), "Note not found");
    const auto deleted = notes::delete_note(*runtime_, id, *db_);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), "Note not found");
    EXPECT_EQ(notes::get_note(*runtime_, id, *db_).value(), std::nullopt);
  }
  EXPECT_TRUE(notes::get_all_notes(*runtime_, *db_).value().empty());
  EXPECT_EQ(mutations().size(), 1u);
}

TEST_F(NoteCommandsTest, GetAllNotesListsArchivedAndDeletedNotesNewestFirst) {
  create(text_note("a"));
  create(text_note("b"));
  // The update makes a the most recently changed note, so it comes before b although it was
  // created first. Archiving and deleting in this way keep it in the list.
  ASSERT_TRUE(update(
      {.id = "a", .archived = true, .deleted_at = "2024-01-01T00:00:00+00:00", .version = 1}));
  const auto all = notes::get_all_notes(*runtime_, *db_).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].id, "a");
  EXPECT_TRUE(all[0].archived);
  EXPECT_EQ(all[1].id, "b");
}

TEST_F(NoteCommandsTest, GetAllNotesReplyIsTheJsonOfTheListedRecords) {
  EXPECT_EQ(notes::get_all_notes_json(*runtime_, *db_).value(), "[]");
  // Newest first: notes with and without items in turn, texts that need
  // escapes, a deleted note.
  create(text_note("t2"));
  create({.id = "c2",
          .note_type = "checklist",
          .title = "",
          .content = "",
          .color = "sky",
          .checklist_items =
              std::vector<ChecklistItemResponse>{{.id = "i3", .text = "", .position = 0}}});
  create({.id = "t1",
          .note_type = "text",
          .title = "line\none",
          .content = "a\u0001b",
          .color = "sand"});
  // Updated right after its creation, so the note keeps its place between c2 and c1 in the order
  // of last change.
  ASSERT_TRUE(update({.id = "t1", .deleted_at = "2026-01-01T00:00:00+00:00", .version = 1}));
  create({.id = "c1",
          .note_type = "checklist",
          .title = "Shopping \"list\"",
          .content = "",
          .color = "mint",
          .checklist_items = std::vector<ChecklistItemResponse>{
              {.id = "i1", .text = "milk\tand\\bread", .position = 0},
              {.id = "i2", .text = "Ünïcödé 😀", .completed = true, .position = 1}}});

  const auto listed = notes::get_all_notes(*runtime_, *db_).value();
  std::vector<std::string> ids;
  for (const auto &note : listed)
    ids.push_back(note.id);
  ASSERT_EQ(ids, (std::vector<std::string>{"c1", "t1", "c2", "t2"}));
  std::string records;
  // Writing the listed records must give the same text, byte for byte, as the command that returns
  // JSON itself.
  notes::write_json(listed, records);
  EXPECT_EQ(notes::get_all_notes_json(*runtime_, *db_).value(), records);
  // Both texts could share a mistake in escaping, so one escaped value is also checked literally.
  EXPECT_NE(records.find(R"("text":"milk\tand\\bread")"), std::string::npos) << records;
}

TEST_F(NoteCommandsTest, PinnedKeepsTheOpenWindowOnTopOnlyWhenGiven) {
  // An account's updates are queued one by one; the local owner's would fold.
  sign_in("tenant:account");
  create(text_note("n1"));
  // Window labels are formed as "note-" plus the id; under another label the update would not find
  // this window.
  const auto window = windows_->open("note-n1");

  ASSERT_TRUE(update({.id = "n1", .pinned = true, .version = 1}));
  ASSERT_TRUE(update({.id = "n1", .pinned = false, .version = 2}));
  ASSERT_TRUE(update({.id = "n1", .title = "no pin given", .version = 3}));
  // The third update gives no pinned, so it neither asks the window nor looks it up: two requests
  // and two lookups for three updates.
  EXPECT_EQ(window->on_top_requests, (std::vector<bool>{true, false}));
  EXPECT_EQ(windows_->lookups, (std::vector<std::string>{"note-n1", "note-n1"}));

  // No window open for the note: nothing to do, and the update succeeds.
  create(text_note("n2"));
  const auto closed = update({.id = "n2", .pinned = true, .version = 1});
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->pinned);
  EXPECT_EQ(windows_->lookups.back(), "note-n2");

  // The shell's refusal is the command's error; the update stays queued.
  window->refusal = "window is gone";
  const auto refused = update({.id = "n1", .pinned = true, .version = 4});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "window is gone");
  // The window is asked after the change is stored and queued, so an error reply here does not
  // mean that nothing was written.
  EXPECT_EQ(mutations().back().payload, R"({"pinned":true,"version":4})");
}

TEST_F(NoteCommandsTest, ConcurrentUpdatesNeverLeaveAWriteWithoutItsQueuedChange) {
  // An account's updates are queued one by one, so each can be found.
  sign_in("tenant:account");
  create(text_note("n1"));
  constexpr int kUpdates = 40;
  std::atomic<bool> done = false;
  std::atomic<int> unqueued_writes = 0;

  // Plays the sync cycle's check: a "pending" note whose current content has
  // no queued mutation would be queued by it a second time.
  std::thread observer([&] {
    while (!done) {
      // One lock over both reads, so note and queue are seen at the same moment; with separate
      // locks the queueing could slip in between and hide a gap. mutations() locks again on this
      // thread, so the lock has to be re-entrant.
      auto hold = db_->conn()->lock();
      const auto note = db::repository::NotesRepository(*db_).get_by_id("n1").value();
      // The closing quote keeps t1 from matching t10.
      const auto needle = R"("title":")" + note->note.title + R"(")";
      // An empty title is the note as created, before the first update; its create is already
      // queued.
      bool queued = note->note.title.empty();
      for (const auto &m : mutations())
        queued = queued || m.payload.find(needle) != std::string::npos;
      if (!queued)
        ++unqueued_writes;
      // Released before yielding, so the writers can get at the connection.
      hold.unlock();
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> writers;
  std::atomic<int> failures = 0;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Writer w takes every fourth number: writer 1 does 1, 5, 9 and so on up to 37. Together the
      // four cover 0 to 39 once, so the titles are unique.
      for (int i = w; i < kUpdates; i += 4) {
        if (!update({.id = "n1", .title = "t" + std::to_string(i), .version = i + 1}))
          ++failures;
      }
    });
  }
  for (auto &t : writers)
    t.join();
  // Set after the writers have finished, so the observer watches them to the end; it is joined
  // before its counter is read.
  done = true;
  observer.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(unqueued_writes, 0);
  const auto queued = mutations();
  ASSERT_EQ(queued.size(), kUpdates + 1u);
  for (int i = 0; i < kUpdates; ++i) {
    const auto payload =
        R"({"title":"t)" + std::to_string(i) + R"(","version":)" + std::to_string(i + 1) + "}";
    // Exactly one row per update: none lost, folded or queued twice. For i = 0 the payload is
    // {"title":"t0","version":1}.
    EXPECT_EQ(std::count_if(queued.begin(), queued.end(),
                            [&](const auto &m) { return m.payload == payload; }),
              1)
        << payload;
  }
  // The note holds one of the updates whole: its title with its own version + 1.
  const auto last = notes::get_note(*runtime_, "n1", *db_).value().value();
  // Update i sends version i + 1 and stores i + 2, so title t7 must stand with version 9. Which
  // update comes last is left open.
  EXPECT_EQ(last.version, std::stoi(last.title.substr(1)) + 2);
}

} // namespace

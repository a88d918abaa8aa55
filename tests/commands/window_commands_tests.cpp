/*
 * Tests the commands that open, close and save the place of note windows, from the decoding of
 * their requests to the stored row. Most cases send JSON through the fixture's call, then look at
 * what the window double recorded in created, or at the request counts of a window opened
 * beforehand. Rows are read back through the placement repository, which shows what was stored
 * apart from what was shown. Pins come from the note in the database, so a test that needs one
 * makes the note first.
 */
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "commands/notes/note_commands.h"
#include "commands/windows/window_commands.h"
#include "db/repository/window_placement_repository.h"

namespace {

namespace windows = commands::windows;
using windows::OpenNoteWindowRequest;
using windows::WindowPositionUpdate;

TEST(WindowRecords, DecodeObjectsAndArraysWithTheirExactRefusals) {
  struct Case {
    const char *json;
    // Holds either the record to be decoded or the exact refusal; the loops choose the comparison
    // by which of the two is present.
    std::variant<OpenNoteWindowRequest, std::string> expected;
  };
  // edit may be left out in both forms and is then false, so ["n1"] is accepted where [] is not.
  // Leaving it out is not the same as null, which is refused as a non-boolean.
  const Case open_cases[] = {
      {R"({"noteId":"n1"})", OpenNoteWindowRequest{"n1", false}},
      {R"({"edit":true,"noteId":"n1","other":1})", OpenNoteWindowRequest{"n1", true}},
      {R"(["n1"])", OpenNoteWindowRequest{"n1", false}},
      {R"(["n1",true])", OpenNoteWindowRequest{"n1", true}},
      {R"({"noteId":"n1","edit":null})", "invalid type: null, expected a boolean"},
      {R"(["n1",null])", "invalid type: null, expected a boolean"},
      {R"({"edit":false})", "missing field `noteId`"},
      {R"({"noteId":7})", "invalid type: integer `7`, expected a string"},
      {R"([])", "invalid length 0, expected struct OpenNoteWindowRequest with 2 elements"},
      {R"(["n1",true,3])", "invalid length 3, expected fewer elements in array"},
      {R"("n1")", "invalid type: string \"n1\", expected struct OpenNoteWindowRequest"},
  };
  for (const auto &c : open_cases) {
    auto decoded = windows::read_open_note_window_request(commands::json::Value::parse(c.json));
    if (const auto *request = std::get_if<OpenNoteWindowRequest>(&c.expected))
      EXPECT_EQ(decoded, *request) << c.json;
    else
      EXPECT_EQ(decoded ? "(decoded)" : decoded.error(), std::get<std::string>(c.expected))
          << c.json;
  }

  struct PositionCase {
    const char *json;
    std::variant<WindowPositionUpdate, std::string> expected;
  };
  // Unlike edit above, all five members are required, so an array of four is refused. Coordinates
  // may be negative, as -40 shows, since a window can lie left of the origin.
  const PositionCase position_cases[] = {
      {R"({"noteId":"n","x":-40,"y":60,"width":300,"height":280})",
       WindowPositionUpdate{"n", -40, 60, 300, 280}},
      {R"(["n",1,2,3,4])", WindowPositionUpdate{"n", 1, 2, 3, 4}},
      {R"({"noteId":"n","x":1,"y":2,"width":3})", "missing field `height`"},
      {R"({"x":1,"y":2})", "missing field `noteId`"},
      {R"({"noteId":"n","x":1.5,"y":2,"width":3,"height":4})",
       "invalid type: floating point `1.5`, expected i32"},
      {R"({"noteId":"n","x":1e2,"y":2,"width":3,"height":4})",
       "invalid type: floating point `100.0`, expected i32"},
      {R"({"noteId":"n","x":2147483648,"y":2,"width":3,"height":4})",
       "invalid value: 2147483648, expected i32"},
      {R"({"noteId":"n","x":null,"y":2,"width":3,"height":4})", "invalid type: null, expected i32"},
      {R"(["n",1,2,3])", "invalid length 4, expected struct WindowPositionUpdate with 5 elements"},
      {R"(["n",1,2,3,4,5])", "invalid length 6, expected fewer elements in array"},
      {R"(5)", "invalid type: integer `5`, expected struct WindowPositionUpdate"},
  };
  for (const auto &c : position_cases) {
    auto decoded = windows::read_window_position_update(commands::json::Value::parse(c.json));
    if (const auto *update = std::get_if<WindowPositionUpdate>(&c.expected))
      EXPECT_EQ(decoded, *update) << c.json;
    else
      EXPECT_EQ(decoded ? "(decoded)" : decoded.error(), std::get<std::string>(c.expected))
          << c.json;
  }
}

class WindowCommandsTest : public CommandTest {
protected:
  // Pinning takes a second command, sent with version 1, which the update accepts for a note just
  // created. A failed ASSERT in here ends only this helper, not the test that called it, so the
  // caller would go on without the note it needs.
  void make_note(const std::string &id, bool pinned) {
    commands::notes::CreateNoteCommand request{
        .id = id, .note_type = "text", .title = "", .content = "", .color = "sand"};
    ASSERT_TRUE(commands::notes::create_note(*runtime_, request, *db_));
    if (pinned) {
      ASSERT_TRUE(commands::notes::update_note(*runtime_, {.id = id, .pinned = true, .version = 1},
                                               *windows_, *db_));
    }
  }
};

TEST_F(WindowCommandsTest, OpensAFramelessWindowAtTheDefaultsOrTheSavedPlacement) {
  make_note("n1", false);
  make_note("n2", true);
  EXPECT_EQ(call("open_note_window", R"({"request":{"noteId":"n1"}})"), (Answer{true, "null"}));
  EXPECT_EQ(call("save_window_position",
                 R"({"request":{"noteId":"n2","x":40,"y":60,"width":300,"height":280}})"),
            (Answer{true, "null"}));
  EXPECT_EQ(call("open_note_window", R"({"request":["n2",true]})"), (Answer{true, "null"}));
  // Another owner's note, or none: a window still, never on top.
  EXPECT_EQ(call("open_note_window", R"({"request":{"noteId":"gone","edit":false}})"),
            (Answer{true, "null"}));

  // Stops the test if a window is missing, because the lines below index into the list by the
  // order of the three opens.
  ASSERT_EQ(windows_->created.size(), 3u);
  const auto &first = windows_->created[0];
  EXPECT_EQ(first.label, "note-n1");
  EXPECT_EQ(first.url, "/?noteId=n1&edit=false");
  EXPECT_EQ(first.title, "Norvane");
  EXPECT_EQ(std::tuple(first.width, first.height, first.x, first.y),
            std::tuple(350.0, 400.0, 100.0, 100.0));
  EXPECT_FALSE(first.decorations);
  EXPECT_TRUE(first.transparent && first.resizable && first.visible && first.focused);
  EXPECT_TRUE(first.ask_before_close);
  EXPECT_FALSE(first.always_on_top);
  // The default place gives way to pinned notes' windows; a saved one does not.
  EXPECT_TRUE(first.keep_in_sight);

  const auto &saved = windows_->created[1];
  EXPECT_EQ(saved.url, "/?noteId=n2&edit=true");
  EXPECT_EQ(std::tuple(saved.width, saved.height, saved.x, saved.y),
            std::tuple(300.0, 280.0, 40.0, 60.0));
  // Nothing in the request mentions the pin: n2 is on top because make_note pinned it.
  EXPECT_TRUE(saved.always_on_top);
  EXPECT_FALSE(saved.keep_in_sight);
  EXPECT_FALSE(windows_->created[2].always_on_top);

  // Opening the window has left the saved numbers as they were.
  const auto row = db::repository::WindowPlacementRepository(*db_).get("n2").value();
  EXPECT_EQ(row, (db::models::WindowPlacement{"n2", 40, 60, 300, 280, true, std::nullopt}));
}

TEST_F(WindowCommandsTest, ASavedSizeBelowTheLeastOneOpensAtTheLeastOneAndTheRowKeepsIt) {
  struct Case {
    int width, height;
    double opened_width, opened_height;
  };
  const double w = windows::kMinWidth, h = windows::kMinHeight;
  // Width and height are raised separately: 500 by 2 opens at 500 by the least height, and 3 by
  // 500 at the least width by 500. The last row sits exactly on the limit and must pass unchanged.
  // Its casts are needed because a double may not narrow to int inside braces.
  const Case cases[] = {
      {1, 1, w, h},
      {1, 102, w, h},
      {500, 2, 500, h},
      {3, 500, w, 500},
      {static_cast<int>(w), static_cast<int>(h), w, h},
  };
  for (const Case &c : cases) {
    // A note of its own each: the window made for the last one stays open.
    const std::string id = "n" + std::to_string(c.width) + "x" + std::to_string(c.height);
    // Forgets the earlier windows, so created[0] below belongs to this case.
    windows_->created.clear();
    const std::string request = R"({"request":{"noteId":")" + id + R"(","x":40,"y":60,"width":)" +
                                std::to_string(c.width) + R"(,"height":)" +
                                std::to_string(c.height) + "}}";
    ASSERT_EQ(call("save_window_position", request), (Answer{true, "null"}));
    ASSERT_EQ(call("open_note_window", R"({"request":{"noteId":")" + id + R"("}})"),
              (Answer{true, "null"}));
    ASSERT_EQ(windows_->created.size(), 1u);
    const auto &opened = windows_->created[0];
    EXPECT_EQ(std::tuple(opened.width, opened.height, opened.x, opened.y),
              std::tuple(c.opened_width, c.opened_height, 40.0, 60.0))
        << id;
    EXPECT_EQ(std::tuple(opened.min_width, opened.min_height), std::tuple(w, h));
    // The least size is applied on opening, not on saving: a window saved as 1 by 1 opens larger,
    // yet its row still says 1 by 1.
    const auto row = db::repository::WindowPlacementRepository(*db_).get(id).value();
    EXPECT_EQ(row,
              (db::models::WindowPlacement{id, 40, 60, c.width, c.height, true, std::nullopt}));
  }
  // Every note window has the least size, the default one too.
  ASSERT_EQ(call("open_note_window", R"({"request":{"noteId":"other"}})"), (Answer{true, "null"}));
  EXPECT_EQ(std::tuple(windows_->created.back().min_width, windows_->created.back().min_height),
            std::tuple(w, h));
}

TEST_F(WindowCommandsTest, AnOpenWindowIsRaisedAndFollowsThePinNotTheRequest) {
  make_note("n1", true);
  // Puts a window with this label in place beforehand, so the command finds it and has to raise it
  // instead of creating one.
  const auto window = windows_->open("note-n1");
  EXPECT_EQ(call("open_note_window", R"({"request":{"noteId":"n1","edit":true}})"),
            (Answer{true, "null"}));
  EXPECT_TRUE(windows_->created.empty());
  // The request carries only edit, so the single true can only have come from the pinned note.
  EXPECT_EQ(window->on_top_requests, (std::vector<bool>{true}));
  EXPECT_EQ(window->focus_requests, 1);

  // The on-top request cannot be handed over: the focus step is skipped.
  window->refusal = "the event loop is not running";
  EXPECT_EQ(call("open_note_window", R"({"request":{"noteId":"n1"}})"),
            (Answer{false, "the event loop is not running"}));
  // Still 1 from the first call, which shows that the failed step ended the command early.
  EXPECT_EQ(window->focus_requests, 1);
}

TEST_F(WindowCommandsTest, TwoOpensRacingForOneNoteMakeOneWindow) {
  make_note("n1", false);
  // Sized before the threads start, so each one writes an element of its own and no lock is
  // needed; the join comes before the answers are read.
  std::vector<Answer> answers(2);
  std::thread other([&] { answers[0] = call("open_note_window", R"({"request":["n1"]})"); });
  answers[1] = call("open_note_window", R"({"request":["n1"]})");
  other.join();
  EXPECT_EQ(windows_->created.size(), 1u);
  // Either the second found the window (and raised it) or lost the creation.
  for (const Answer &a : answers)
    EXPECT_TRUE(a.ok || a.payload == "label taken: note-n1") << a;
}

TEST_F(WindowCommandsTest, CloseAsksTheOpenWindowOnlyAndSaveStoresAnyIntegers) {
  const auto window = windows_->open("note-n1");
  EXPECT_EQ(call("close_note_window", R"({"noteId":"n1"})"), (Answer{true, "null"}));
  // No window is open for n9, and closing it still succeeds; the count below shows that the
  // request did not go to n1's window instead.
  EXPECT_EQ(call("close_note_window", R"({"noteId":"n9"})"), (Answer{true, "null"}));
  EXPECT_EQ(window->close_requests, 1);

  // A width of 3.5 is no i32, so the whole request is refused, and the check on n1 below proves
  // that nothing was stored for it.
  EXPECT_EQ(call("save_window_position",
                 R"({"request":{"noteId":"n1","x":1,"y":2,"width":3.5,"height":4}})")
                .ok,
            false);
  // No note called nobody was made, and its width is 0 and its height -1: saving checks neither
  // the note nor the size.
  EXPECT_EQ(call("save_window_position", R"({"request":["nobody",-5,-6,0,-1]})"),
            (Answer{true, "null"}));
  const db::repository::WindowPlacementRepository placements(*db_);
  // value() unwraps a lookup that succeeded; the nullopt inside it means that there is no row,
  // which is different from a failed query.
  EXPECT_EQ(placements.get("n1").value(), std::nullopt);
  EXPECT_EQ(placements.get("nobody").value(),
            (db::models::WindowPlacement{"nobody", -5, -6, 0, -1, true, std::nullopt}));
}

} // namespace

/*
 * Checks how note commands are read from JSON and how note responses are written back as JSON.
 * Refusals are compared as whole strings, so the wording of an error is itself under test.
 * Accepted input is compared as a whole struct, in both the object and the array form. Writing
 * goes the other way: a stored note becomes a response, then text that must match character for
 * character. The tests share no state.
 */
#include <gtest/gtest.h>

#include "commands/notes/records.h"

namespace {

using namespace commands::notes;
using commands::json::Value;

enum class Reader { Item, Create, Update };

// Reduces the three readers' different result types to one string, so a single table can serve
// them all. Accepted input gives "accepted", which equals no message in the table, so a reader
// that turns lenient fails its row.
std::string refusal(Reader reader, const char *text) {
  const auto value = Value::parse(text);
  switch (reader) {
  case Reader::Item: {
    auto r = read_checklist_item(value);
    return r ? "accepted" : r.error();
  }
  case Reader::Create: {
    auto r = read_create_note_command(value);
    return r ? "accepted" : r.error();
  }
  case Reader::Update: {
    auto r = read_update_note_command(value);
    return r ? "accepted" : r.error();
  }
  }
  // Not reached for the three enumerators, whose cases all return; an empty string would match no
  // row.
  return "";
}

TEST(NoteRecordReaders, RefuseBadRecordsWithTheDecoderMessage) {
  struct Case {
    Reader reader;
    const char *json;
    const char *message;
  };
  // An array must have its full length even where the last member may be null: ReadTheArrayForm
  // reads nine elements ending in null, while eight are refused here. Too many elements get a
  // different wording. When several required members are absent, one is named: {} lacks both id
  // and version and reports id. Numbers are judged by spelling first: 3.0 and 1e2 are refused as
  // floating point though both are whole, while 2147483648 is an integer one past the i32 maximum
  // and is refused as a value.
  const Case cases[] = {
      {Reader::Update, R"({"id":"n"})", "missing field `version`"},
      {Reader::Update, R"({})", "missing field `id`"},
      {Reader::Update, R"({"version":1,"title":null})", "missing field `id`"},
      {Reader::Update, R"(["n",null,null,null,true,null,null,4])",
       "invalid length 8, expected struct UpdateNoteCommand with 9 elements"},
      {Reader::Update, R"(["n",null,null,null,true,null,null,4,null,null])",
       "invalid length 10, expected fewer elements in array"},
      {Reader::Update, R"("n")", R"(invalid type: string "n", expected struct UpdateNoteCommand)"},
      {Reader::Update, R"(null)", "invalid type: null, expected struct UpdateNoteCommand"},
      {Reader::Update, R"({"id":"n","version":3.0})",
       "invalid type: floating point `3.0`, expected i32"},
      {Reader::Update, R"({"id":"n","version":1e2})",
       "invalid type: floating point `100.0`, expected i32"},
      {Reader::Update, R"({"id":"n","version":"3"})", R"(invalid type: string "3", expected i32)"},
      {Reader::Update, R"({"id":"n","version":2147483648})",
       "invalid value: 2147483648, expected i32"},
      {Reader::Update, R"({"id":"n","version":-2147483649})",
       "invalid value: -2147483649, expected i32"},
      {Reader::Update, R"({"id":"n","version":null})", "invalid type: null, expected i32"},
      {Reader::Update, R"({"id":5,"version":1})", "invalid type: integer `5`, expected a string"},
      {Reader::Update, R"({"id":"n","version":1,"pinned":1})",
       "invalid type: integer `1`, expected a boolean"},
      {Reader::Update, R"({"id":"n","version":1,"checklistItems":{}})",
       "invalid type: map, expected a sequence"},
      {Reader::Create, R"("x")", R"(invalid type: string "x", expected struct CreateNoteCommand)"},
      {Reader::Create, R"({"title":"","content":""})", "missing field `type`"},
      {Reader::Create, R"({"type":"text","title":"","content":""})", "missing field `color`"},
      {Reader::Create, R"({"type":null,"title":"","content":"","color":"sand"})",
       "invalid type: null, expected a string"},
      {Reader::Create, R"(["a","text","","",""])",
       "invalid length 5, expected struct CreateNoteCommand with 6 elements"},
      {Reader::Create,
       R"({"type":"text","title":"","content":"","color":"sand","checklistItems":[)"
       R"({"id":"a","text":"t","completed":false,"position":0},{"id":"b","text":"u","position":1}]})",
       "missing field `completed`"},
      {Reader::Create,
       R"({"type":"text","title":"","content":"","color":"sand","checklistItems":[)"
       R"({"id":"a","text":"t","completed":false,"position":1.0}]})",
       "invalid type: floating point `1.0`, expected i32"},
      {Reader::Create,
       R"({"type":"text","title":"","content":"","color":"sand","checklistItems":[)"
       R"({"id":"a","text":"t","completed":false,"position":3000000000}]})",
       "invalid value: 3000000000, expected i32"},
      {Reader::Create,
       R"({"type":"text","title":"","content":"","color":"sand","checklistItems":[[]]})",
       "invalid length 0, expected struct ChecklistItemResponse with 4 elements"},
      {Reader::Item, R"(true)",
       "invalid type: boolean `true`, expected struct ChecklistItemResponse"},
      {Reader::Item, R"(["a","t",false,0,1])",
       "invalid length 5, expected fewer elements in array"},
      {Reader::Item, R"(["a","t",null,0])", "invalid type: null, expected a boolean"},
      // The first bad member in the text decides, before any missing field.
      {Reader::Item, R"({"position":"1","id":2})", R"(invalid type: string "1", expected i32)"},
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed JSON tells which row it
  // was.
  for (const auto &c : cases)
    EXPECT_EQ(refusal(c.reader, c.json), c.message) << c.json;
}

// Null counts as absent only for optional members; the table above shows it refused for type and
// version.
TEST(NoteRecordReaders, ReadNullAsAbsentAndIgnoreUnknownKeys) {
  // labels comes first and holds an id of its own, so the reader has to skip the whole nested
  // value and not take the inner 1 for the note's id.
  const auto create = read_create_note_command(Value::parse(
      R"({"labels":[{"id":1}],"id":null,"type":"text","title":"","content":"","color":"sand","checklistItems":null})"));
  ASSERT_TRUE(create) << create.error();
  EXPECT_EQ(*create, (CreateNoteCommand{.id = std::nullopt,
                                        .note_type = "text",
                                        .title = "",
                                        .content = "",
                                        .color = "sand",
                                        .checklist_items = std::nullopt}));

  const auto update = read_update_note_command(
      Value::parse(R"({"id":"n","version":2,"deletedAt":null,"title":"","extra":{"a":[1]}})"));
  ASSERT_TRUE(update) << update.error();
  // Members not named here keep their defaults, so the equality also shows that a null deletedAt
  // leaves no trace, while the empty title is kept as a value.
  EXPECT_EQ(*update, (UpdateNoteCommand{.id = "n", .title = "", .version = 2}));

  const auto stamped = read_update_note_command(
      Value::parse(R"({"id":"n","version":2,"deletedAt":"2024-05-01T00:00:00+00:00"})"));
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->deleted_at, "2024-05-01T00:00:00+00:00");
}

TEST(NoteRecordReaders, ReadTheArrayForm) {
  // Elements are matched by position: index 0 is the id, index 4 pinned and index 7 the version.
  // The nulls leave their members at the defaults.
  const auto pin =
      read_update_note_command(Value::parse(R"(["n",null,null,null,true,null,null,4,null])"));
  ASSERT_TRUE(pin) << pin.error();
  EXPECT_EQ(*pin, (UpdateNoteCommand{.id = "n", .pinned = true, .version = 4}));

  // The two forms may be mixed: the command is an array, its first item an array and its second an
  // object. The two positions are the lowest and highest values an i32 can hold.
  const auto create = read_create_note_command(Value::parse(
      R"([null,"checklist","T","C","sand",[["i","x",true,-2147483648],{"id":"j","text":"y","completed":false,"position":2147483647}]])"));
  ASSERT_TRUE(create) << create.error();
  const std::vector<ChecklistItemResponse> items{{"i", "x", true, -2147483648},
                                                 {"j", "y", false, 2147483647}};
  EXPECT_EQ(*create, (CreateNoteCommand{.id = std::nullopt,
                                        .note_type = "checklist",
                                        .title = "T",
                                        .content = "C",
                                        .color = "sand",
                                        .checklist_items = items}));
}

TEST(NoteResponseJson, WritesEveryKeyInOrderCompactly) {
  // The item's note_id does not appear in the expected text. The empty deleted_at does: its key
  // must be written with null, not left out.
  db::models::NoteWithItems stored{
      .note = {.id = "n1",
               .note_type = "checklist",
               .title = "Say \"hi\"",
               .content = "a\nb",
               .color = "sand",
               .pinned = true,
               .archived = false,
               .deleted_at = std::nullopt,
               .version = 3,
               .sync_state = "pending",
               .created_at = "2024-01-01T00:00:00+00:00",
               .updated_at = "2024-01-02T00:00:00.5+00:00"},
      .checklist_items =
          {{.id = "i1", .note_id = "n1", .text = "milk", .completed = true, .position = 0}},
  };
  std::string out;
  write_json(to_response(std::move(stored)), out);
  // The stored content holds a real line break, while this raw literal holds a backslash and an n,
  // so the match proves the escaping. Extra spaces or a changed key order would fail it.
  EXPECT_EQ(out,
            R"({"id":"n1","type":"checklist","title":"Say \"hi\"","content":"a\nb","color":"sand",)"
            R"("pinned":true,"archived":false,"deletedAt":null,"version":3,"syncState":"pending",)"
            R"("createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-02T00:00:00.5+00:00",)"
            R"("checklistItems":[{"id":"i1","text":"milk","completed":true,"position":0}]})");

  // An empty list and an absent note must still give valid JSON rather than no text.
  std::string list;
  write_json(std::vector<NoteResponse>{}, list);
  std::string none;
  write_json(std::optional<NoteResponse>{}, none);
  EXPECT_EQ(list, "[]");
  EXPECT_EQ(none, "null");
}

} // namespace

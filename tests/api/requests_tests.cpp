/*
 * Pins the JSON text of create and update requests and the readers that take such text back. The
 * writer tests come first, because the reader tests lean on them: a payload is read, written again
 * with to_json and compared with the expected text. Beyond that, the cases fix how an absent
 * member differs from a null one, the exact error messages with their positions, and the array
 * form of both requests.
 */
#include <gtest/gtest.h>

#include "api/requests.h"

namespace {

using api::ApiChecklistItem;
using api::ApiCreateNoteRequest;
using api::ApiUpdateNoteRequest;

// An absent id is written as null, whereas absent checklist items leave no key at all. The one
// request is changed step by step, so each expectation builds on the state before it.
TEST(CreateRequestJson, WritesKeysInMemberOrderAndItemsOnlyWhenPresent) {
  ApiCreateNoteRequest request{.id = "n1",
                               .note_type = "text",
                               .title = "",
                               .content = "",
                               .color = "sand",
                               .checklist_items = std::nullopt};
  EXPECT_EQ(api::to_json(request),
            R"({"id":"n1","type":"text","title":"","content":"","color":"sand"})");

  // emplace() makes an empty list that is present, which is written as [] and not left out.
  request.checklist_items.emplace();
  EXPECT_EQ(
      api::to_json(request),
      R"({"id":"n1","type":"text","title":"","content":"","color":"sand","checklistItems":[]})");

  request.id.reset();
  request.checklist_items = {{.id = "a", .text = "milk", .completed = true, .position = -1},
                             {.id = "b", .text = "eggs", .completed = false, .position = 2}};
  EXPECT_EQ(api::to_json(request),
            R"({"id":null,"type":"text","title":"","content":"","color":"sand","checklistItems":[)"
            R"({"id":"a","text":"milk","completed":true,"position":-1},)"
            R"({"id":"b","text":"eggs","completed":false,"position":2}]})");
}

// Presence decides, not the value: pinned set to false is still written, and so is an empty list.
// The version has no absent state and appears even when it is 0.
TEST(UpdateRequestJson, LeavesOutAbsentMembersAndKeepsMemberOrder) {
  const std::vector<ApiChecklistItem> items{
      {.id = "a", .text = "x", .completed = false, .position = 0}};
  struct Case {
    ApiUpdateNoteRequest request;
    const char *json;
  };
  // deleted_at is an optional within an optional. With the outer one empty the key is left out, an
  // empty inner one writes null, and a text writes the text. The initializers must follow the
  // declaration order of the members, which is also the order of the written keys.
  const Case cases[] = {
      {{.version = 0}, R"({"version":0})"},
      {{.pinned = true, .version = 4}, R"({"pinned":true,"version":4})"},
      {{.version = 7, .checklist_items = items},
       R"({"version":7,"checklistItems":[{"id":"a","text":"x","completed":false,"position":0}]})"},
      {{.title = "t",
        .content = "c",
        .version = 2,
        .checklist_items = std::vector<ApiChecklistItem>{}},
       R"({"title":"t","content":"c","version":2,"checklistItems":[]})"},
      {{.title = "t",
        .content = "c",
        .color = "blue",
        .pinned = false,
        .archived = true,
        .deleted_at = std::optional<std::string>("2024-01-02T03:04:05+00:00"),
        .version = -3},
       R"({"title":"t","content":"c","color":"blue","pinned":false,"archived":true,)"
       R"("deletedAt":"2024-01-02T03:04:05+00:00","version":-3})"},
      {{.deleted_at = std::optional<std::string>(), .version = 1},
       R"({"deletedAt":null,"version":1})"},
      {{.version = 2147483647}, R"({"version":2147483647})"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(api::to_json(c.request), c.json);
}

// Control characters with a short escape use it; the others, here 01 and 1f, become four lowercase
// hex digits after a backslash and u. The slash and é are not touched.
TEST(RequestJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const ApiUpdateNoteRequest request{.title = std::string("a\"b\\c\nd\te/é\x01\x1f\b\f\r"),
                                     .version = 1};
  EXPECT_EQ(api::to_json(request),
            "{\"title\":\"a\\\"b\\\\c\\nd\\te/é\\u0001\\u001f\\b\\f\\r\",\"version\":1}");
}

TEST(PayloadReaders, GiveBackTheWrittenTextByteForByte) {
  // A payload comes back unchanged only if it is already in the writer's form: compact, in member
  // order and with the same escapes. The fourth one fills all eight members, and its time keeps
  // the trailing zero of .120 because it is held as text.
  const char *updates[] = {
      R"({"version":0})",
      R"({"pinned":true,"version":4})",
      R"({"deletedAt":null,"version":1})",
      R"({"title":"a\"b\\c\nd\te/é\u0001","content":"","color":"blue","pinned":false,)"
      R"("archived":true,"deletedAt":"2024-01-02T03:04:05.120+00:00","version":-3,)"
      R"("checklistItems":[{"id":"a","text":"x","completed":true,"position":0}]})",
      R"({"version":2147483647,"checklistItems":[]})",
  };
  for (const char *text : updates) {
    const auto read = api::read_update_request(text);
    ASSERT_TRUE(read) << text << ": " << read.error().message();
    EXPECT_EQ(api::to_json(*read), text);
  }
  // Both spellings of the id, a text and null, and both states of the items, left out and empty,
  // have to survive the trip.
  const char *creates[] = {
      R"({"id":"n1","type":"text","title":"","content":"","color":"sand"})",
      R"({"id":null,"type":"checklist","title":"t","content":"c","color":"sand","checklistItems":[]})",
      (R"({"id":"n2","type":"checklist","title":"t","content":"c","color":"sand",)"
       R"("checklistItems":[{"id":"a","text":"milk","completed":false,"position":-1}]})"),
  };
  for (const char *text : creates) {
    const auto read = api::read_create_request(text);
    ASSERT_TRUE(read) << text << ": " << read.error().message();
    EXPECT_EQ(api::to_json(*read), text);
  }
}

// Telling a missing deletedAt from a null one matters because both must be written back as they
// came.
TEST(PayloadReaders, ReadTheThreeStatesOfDeletedAtAndNullAsAbsent) {
  const auto absent = api::read_update_request(R"({"version":1})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->deleted_at.has_value());
  const auto null = api::read_update_request(R"({"deletedAt":null,"version":1})");
  ASSERT_TRUE(null);
  ASSERT_TRUE(null->deleted_at.has_value());
  EXPECT_FALSE(null->deleted_at->has_value());
  const auto time = api::read_update_request(R"({"deletedAt":"t","version":1})");
  ASSERT_TRUE(time);
  EXPECT_EQ(time->deleted_at, std::optional<std::optional<std::string>>("t"));

  // For members other than deletedAt, null and absence are the same thing, so neither key is
  // written again.
  const auto pinned_null =
      api::read_update_request(R"({"pinned":null,"checklistItems":null,"version":1})");
  ASSERT_TRUE(pinned_null);
  EXPECT_EQ(api::to_json(*pinned_null), R"({"version":1})");

  // Unknown members are skipped whole and lost on writing; a key v is not taken for version.
  const auto unknown = api::read_update_request(R"({"owner":{"x":[1,2]},"version":5,"v":1})");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(api::to_json(*unknown), R"({"version":5})");

  const auto no_id = api::read_create_request(
      R"({"id":null,"type":"text","title":"","content":"","color":"sand"})");
  ASSERT_TRUE(no_id);
  EXPECT_FALSE(no_id->id);
}

// Messages are compared in full, so a changed column fails a case. Columns count from 1: the
// missing version in {} is reported at the closing brace, column 2, and the overflowing 2147483648
// at its last digit, column 21. The repeated version is reported at column 23, the colon after the
// second key.
TEST(PayloadReaders, ReportTheReadersMessageWithItsPosition) {
  const struct {
    bool update;
    const char *payload;
    const char *message;
  } cases[] = {
      {true, "{}", "missing field `version` at line 1 column 2"},
      {true, R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 23"},
      {true, R"({"version":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
      {true, R"({"version":null})", "invalid type: null, expected i32 at line 1 column 15"},
      {true, R"({"version":"1"})", "invalid type: string \"1\", expected i32 at line 1 column 14"},
      {true, R"({"version":1.0})",
       "invalid type: floating point `1.0`, expected i32 at line 1 column 14"},
      {true, R"({"pinned":1,"version":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {true, "\"x\"",
       "invalid type: string \"x\", expected struct ApiUpdateNoteRequest at line 1 column 3"},
      {true, R"([null,null])",
       "invalid length 2, expected struct ApiUpdateNoteRequest with 8 elements at line 1 column "
       "11"},
      {true, R"({"version":1} {})", "trailing characters at line 1 column 15"},
      {true, R"({"version":1,"checklistItems":[{"id":"a","text":"x","completed":false}]})",
       "missing field `position` at line 1 column 70"},
      {false, R"({"id":"n","title":"","content":""})", "missing field `type` at line 1 column 34"},
      {false, R"([null,"text","t","c"])",
       "invalid length 4, expected struct ApiCreateNoteRequest with 6 elements at line 1 column "
       "21"},
      {false, "", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto &c : cases) {
    // error() is taken without asking whether the read failed, so a row added to this table must
    // be one that its reader refuses.
    const auto message = c.update ? api::read_update_request(c.payload).error().message()
                                  : api::read_create_request(c.payload).error().message();
    EXPECT_EQ(message, c.message) << c.payload;
  }
}

TEST(PayloadReaders, ReadThePositionalForm) {
  // The places follow the member order: title, content, color, pinned, archived, deletedAt,
  // version, checklistItems. Null in the sixth place is kept as a null deletedAt, while the other
  // nulls read as absent.
  const auto update = api::read_update_request(R"(["t",null,null,true,null,null,7,null])");
  ASSERT_TRUE(update) << update.error().message();
  EXPECT_EQ(api::to_json(*update), R"({"title":"t","pinned":true,"deletedAt":null,"version":7})");
  const auto create = api::read_create_request(R"([null,"text","t","c","sand",[]])");
  ASSERT_TRUE(create) << create.error().message();
  EXPECT_EQ(
      api::to_json(*create),
      R"({"id":null,"type":"text","title":"t","content":"c","color":"sand","checklistItems":[]})");
  // The same array with a ninth element must be refused, not cut to eight.
  EXPECT_FALSE(api::read_update_request(R"(["t",null,null,true,null,null,7,null,1])"));
}

} // namespace

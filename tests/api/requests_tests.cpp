#include <gtest/gtest.h>

#include "api/requests.h"

namespace {

using api::ApiChecklistItem;
using api::ApiCreateNoteRequest;
using api::ApiUpdateNoteRequest;

TEST(CreateRequestJson, WritesKeysInMemberOrderAndItemsOnlyWhenPresent) {
  ApiCreateNoteRequest request{.id = "n1",
                               .note_type = "text",
                               .title = "",
                               .content = "",
                               .color = "sand",
                               .checklist_items = std::nullopt};
  EXPECT_EQ(api::to_json(request),
            R"({"id":"n1","type":"text","title":"","content":"","color":"sand"})");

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

TEST(UpdateRequestJson, LeavesOutAbsentMembersAndKeepsMemberOrder) {
  const std::vector<ApiChecklistItem> items{
      {.id = "a", .text = "x", .completed = false, .position = 0}};
  struct Case {
    ApiUpdateNoteRequest request;
    const char *json;
  };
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

TEST(RequestJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const ApiUpdateNoteRequest request{.title = std::string("a\"b\\c\nd\te/é\x01\x1f\b\f\r"),
                                     .version = 1};
  EXPECT_EQ(api::to_json(request),
            "{\"title\":\"a\\\"b\\\\c\\nd\\te/é\\u0001\\u001f\\b\\f\\r\",\"version\":1}");
}

} // namespace

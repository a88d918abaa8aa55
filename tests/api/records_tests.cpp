/*
 * Checks the readers that turn JSON text into notes, note lists and conflict errors, and the
 * functions that render records as compact JSON or as a one-line debug text. Many inputs start
 * from NoteJson, a builder whose default object reads without error, so a failing case points at
 * the members it changed. Tables of ReadCase pair a body with a piece of the expected message, and
 * the loop after each table feeds its rows to the reader. The tests share no state: each one
 * builds its own bodies and records.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/records.h"

namespace {

using api::ApiChecklistItem;
using api::ApiNote;

// A note object built member by member, so that each case changes one thing.
class NoteJson {
public:
  // Values are raw JSON text, so a text member carries its own quotes while the version is a bare
  // 3. deletedAt, the two lists and the recording members are left out, and the first test relies
  // on that to see what they default to.
  NoteJson() {
    members_ = {{"id", R"("n1")"},
                {"type", R"("text")"},
                {"title", R"("T")"},
                {"content", R"("C")"},
                {"color", R"("sand")"},
                {"pinned", "false"},
                {"archived", "true"},
                {"version", "3"},
                {"createdAt", R"("2024-01-01T00:00:00Z")"},
                {"updatedAt", R"("2024-01-02T00:00:00.5+00:00")"}};
  }
  // Replaces the value of the first member with this key, keeping its place in the object, or
  // appends the member when there is none. It never makes a duplicate key; add() is the call for
  // that.
  NoteJson &set(const std::string &key, const std::string &value) {
    for (auto &[k, v] : members_) {
      if (k == key) {
        v = value;
        return *this;
      }
    }
    members_.emplace_back(key, value);
    return *this;
  }
  // Drops each member with this key, not just the first, and leaves the object alone when the key
  // is not there.
  NoteJson &remove(const std::string &key) {
    std::erase_if(members_, [&](const auto &m) { return m.first == key; });
    return *this;
  }
  // Appends without looking for the key. Adding a title to the default object therefore yields two
  // title members, which the duplicate field case needs.
  NoteJson &add(const std::string &key, const std::string &value) {
    members_.emplace_back(key, value);
    return *this;
  }
  NoteJson &reverse() {
    std::reverse(members_.begin(), members_.end());
    return *this;
  }
  // Joins the members in vector order with no white space. Keys and values go out unescaped, which
  // lets a case hand the reader a malformed value such as [1,] or a key spelled with a Unicode
  // escape.
  [[nodiscard]] std::string str() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i != 0)
        out += ',';
      out += '"' + members_[i].first + "\":" + members_[i].second;
    }
    return out + "}";
  }

private:
  // A vector of pairs and not a map, because the order of members and repeated keys are both under
  // test.
  std::vector<std::pair<std::string, std::string>> members_;
};

TEST(NoteReader, ReadsEveryMemberAndDefaultsTheLists) {
  const auto note = api::parse_note(NoteJson().str());
  // ASSERT_TRUE leaves the test before the result is dereferenced. The streamed message is
  // evaluated only on failure, so error() is not asked of a note that was read.
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_EQ(note->id, "n1");
  EXPECT_EQ(note->note_type, "text");
  EXPECT_EQ(note->title, "T");
  EXPECT_FALSE(note->pinned);
  EXPECT_TRUE(note->archived);
  EXPECT_EQ(note->version, 3);
  EXPECT_EQ(note->updated_at, "2024-01-02T00:00:00.5+00:00");
  EXPECT_FALSE(note->deleted_at);
  EXPECT_TRUE(note->checklist_items.empty());
  EXPECT_TRUE(note->labels.empty());
  EXPECT_FALSE(note->recording_id);

  // The numbers sit on edges: a negative position and a negative duration are accepted as they
  // are, and 9223372036854775807 is the largest signed 64-bit integer.
  const auto full = api::parse_note(
      NoteJson()
          .set("deletedAt", R"("2024-03-01T00:00:00Z")")
          .add("checklistItems", R"([{"id":"a","text":"milk","completed":true,"position":-1}])")
          .add("labels", R"([{"id":"l","name":"Work","color":"red"}])")
          .add("recordingId", R"("r1")")
          .add("durationSeconds", "-4")
          .add("sizeBytes", "9223372036854775807")
          .add("mimeType", R"("audio/wav")")
          .add("transcript", R"("hello")")
          .add("transcriptionStatus", R"("completed")")
          .add("transcriptionLocale", R"("en-US")")
          .str());
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->deleted_at, "2024-03-01T00:00:00Z");
  EXPECT_EQ(full->checklist_items,
            (std::vector<ApiChecklistItem>{
                {.id = "a", .text = "milk", .completed = true, .position = -1}}));
  ASSERT_EQ(full->labels.size(), 1u);
  EXPECT_EQ(full->labels[0].name, "Work");
  EXPECT_EQ(full->recording_id, "r1");
  EXPECT_EQ(full->duration_seconds, -4);
  EXPECT_EQ(full->size_bytes, 9223372036854775807LL);
  EXPECT_EQ(full->transcription_locale, "en-US");
}

// A row shared by the note and conflict tables. The body is a std::string because rows are built
// from the temporaries that str() returns.
struct ReadCase {
  const char *name;
  std::string json;
  // Empty when the note must read; else a text the failure must hold.
  std::string error;
};

// Integers are judged by spelling as well as value: 7.0 and 1e3 are refused as floating point
// though both are whole numbers, and thirty nines, too long for 64 bits, are reported as floating
// point too. Null counts as absence for optional members such as deletedAt and sizeBytes, but
// fails for the lists, which may be left out yet not be null.
TEST(NoteReader, FollowsTheRecordRules) {
  // A note may also come as an array in member order. Eleven elements reach updatedAt, the last
  // required member, and the nine after it may be missing; ten elements stop short of it, and a
  // twenty-first is one too many. Where several members are missing, the message names the first
  // in the record's order: with color and id both removed, it is id.
  const ReadCase cases[] = {
      {"checklistItems null fails", NoteJson().add("checklistItems", "null").str(),
       "invalid type: null, expected a sequence"},
      {"labels null fails", NoteJson().add("labels", "null").str(), "expected a sequence"},
      {"deletedAt null is absent", NoteJson().set("deletedAt", "null").str(), ""},
      {"deletedAt empty text is present", NoteJson().set("deletedAt", R"("")").str(), ""},
      {"any type text reads", NoteJson().set("type", R"("whiteboard")").str(), ""},
      {"version at i32 max", NoteJson().set("version", "2147483647").str(), ""},
      {"version at i32 min", NoteJson().set("version", "-2147483648").str(), ""},
      {"version one past i32 max", NoteJson().set("version", "2147483648").str(),
       "invalid value: integer `2147483648`, expected i32"},
      {"version negative", NoteJson().set("version", "-5").str(), ""},
      {"version with fraction", NoteJson().set("version", "7.0").str(),
       "invalid type: floating point `7.0`, expected i32"},
      {"version with exponent", NoteJson().set("version", "1e3").str(), "floating point"},
      {"version quoted", NoteJson().set("version", R"("7")").str(),
       "invalid type: string \"7\", expected i32"},
      {"version beyond 64 bits", NoteJson().set("version", std::string(30, '9')).str(),
       "floating point"},
      {"version null", NoteJson().set("version", "null").str(), "invalid type: null"},
      {"sizeBytes one past i64 max", NoteJson().add("sizeBytes", "9223372036854775808").str(),
       "expected i64"},
      {"sizeBytes null is absent", NoteJson().add("sizeBytes", "null").str(), ""},
      {"durationSeconds with fraction", NoteJson().add("durationSeconds", "1.5").str(),
       "expected i32"},
      {"title null", NoteJson().set("title", "null").str(),
       "invalid type: null, expected a string"},
      {"pinned as 1", NoteJson().set("pinned", "1").str(),
       "invalid type: integer `1`, expected a boolean"},
      {"pinned null", NoteJson().set("pinned", "null").str(), "expected a boolean"},
      {"key case matters", NoteJson().remove("title").add("Title", R"("T")").str(),
       "missing field `title`"},
      {"repeated key with equal values", NoteJson().add("title", R"("T")").str(),
       "duplicate field `title`"},
      {"unknown nested members skipped",
       NoteJson().add("extra", R"({"a":[1,{"b":null}],"c":"d"})").add("more", "[[],{}]").str(), ""},
      {"unknown member must be well formed", NoteJson().add("extra", "[1,]").str(),
       "trailing comma"},
      {"label without color", NoteJson().add("labels", R"([{"id":"l","name":"n"}])").str(),
       "missing field `color`"},
      {"members in any order", NoteJson().reverse().str(), ""},
      {"first missing in member order", NoteJson().remove("color").remove("id").str(),
       "missing field `id`"},
      {"item with string position",
       NoteJson()
           .add("checklistItems", R"([{"id":"a","text":"x","completed":false,"position":"1"}])")
           .str(),
       "expected i32"},
      {"escaped key matches", NoteJson().remove("title").add(R"(titl\u0065)", R"("T")").str(), ""},
      {"trailing white space", NoteJson().str() + " \t\r\n", ""},
      {"trailing characters", NoteJson().str() + " x", "trailing characters"},
      {"two values", NoteJson().str() + NoteJson().str(), "trailing characters"},
      {"a string is not a note", R"("n1")", "expected struct ApiNote"},
      {"empty body", "", "EOF while parsing a value at line 1 column 0"},
      {"invalid UTF-8 in a text", NoteJson().set("title", "\"\xff\"").str(),
       "invalid unicode code point"},
      {"raw control character in a text", NoteJson().set("title", "\"a\x01\"").str(),
       "control character"},
      {"lone surrogate escape", NoteJson().set("title", R"("\ud800")").str(), "hex escape"},
      {"eleven positional elements", R"(["n1","text","T","C","sand",false,false,null,1,"c","u"])",
       ""},
      {"ten positional elements", R"(["n1","text","T","C","sand",false,false,null,1,"c"])",
       "invalid length 10, expected struct ApiNote with 20 elements"},
      {"twenty-one positional elements",
       R"(["n1","text","T","C","sand",false,false,null,1,"c","u",[],[],null,null,null,null,null,null,null,0])",
       "trailing characters"},
  };
  // An empty expected text means the body must read; otherwise the message has to contain the
  // text, so a row may give just the telling part.
  for (const auto &c : cases) {
    const auto note = api::parse_note(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(note) << c.name << ": " << note.error().message();
    } else {
      // A body that reads by mistake ends the whole test here, since there would be no error to
      // look into; the rows after it are then not run.
      ASSERT_FALSE(note) << c.name;
      EXPECT_NE(note.error().message().find(c.error), std::string::npos)
          << c.name << ": " << note.error().message();
      EXPECT_NE(note.error().message().find(" at line "), std::string::npos) << c.name;
    }
  }
}

TEST(NoteReader, KeepsTheEmptyTextApartFromAbsence) {
  const auto empty = api::parse_note(NoteJson().set("deletedAt", R"("")").str());
  ASSERT_TRUE(empty);
  // Comparing with an optional that holds an empty text fails for an absent value, so the two
  // cannot be confused.
  EXPECT_EQ(empty->deleted_at, std::optional<std::string>(""));
  const auto escaped =
      api::parse_note(NoteJson().set("title", R"("a\"\\\/\n\u00e9\ud83d\ude00")").str());
  ASSERT_TRUE(escaped);
  // The two surrogate escapes join into one character, U+1F600, stored as four UTF-8 bytes; the
  // escape 00e9 becomes the two bytes c3 a9.
  EXPECT_EQ(escaped->title, "a\"\\/\n\xc3\xa9\xf0\x9f\x98\x80");
}

// One bad element fails the whole list: the good note in front of it is not handed back.
TEST(NoteListReader, IsAllOrNothing) {
  const std::string good = NoteJson().str();
  const std::string bad = NoteJson().add("checklistItems", "null").str();
  const auto empty = api::parse_note_list(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const auto two =
      api::parse_note_list("[" + good + "," + NoteJson().set("id", R"("n2")").str() + "]");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].id, "n2");

  // In order: a bad second note, a bare note, null, an empty object, a trailing comma and a list
  // that is never closed.
  for (const std::string &body : {"[" + good + "," + bad + "]", good, std::string("null"),
                                  std::string("{}"), "[" + good + ",]", "[" + good}) {
    EXPECT_FALSE(api::parse_note_list(body)) << body;
  }
  const auto object = api::parse_note_list(good);
  ASSERT_FALSE(object);
  EXPECT_NE(object.error().message().find("invalid type: map, expected a sequence"),
            std::string::npos);
}

// Input depth and number length are under the sender's control, so the reader must answer with an
// error and not exhaust the stack.
TEST(NoteListReader, RefusesDeepNestingAndHugeNumbersWithoutCrashing) {
  const std::string deep_list = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_member =
      NoteJson().add("extra", std::string(100000, '[') + std::string(100000, ']')).str();
  // Well-formed JSON, with 100000 objects around a single 1, so nothing but its shape and depth
  // can be refused.
  const std::string deep_objects = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i)
      s += R"({"a":)";
    s += "1";
    s += std::string(100000, '}');
    return s;
  }();
  const std::string huge_exponent = "[" + NoteJson().add("extra", "1e999999").str() + "]";
  // A 1 with 100000 zeros in the version, a member that is converted and not skipped.
  const std::string huge_integer =
      "[" + NoteJson().set("version", "1" + std::string(100000, '0')).str() + "]";
  for (const auto *body :
       {&deep_list, &deep_member, &deep_objects, &huge_exponent, &huge_integer}) {
    const auto list = api::parse_note_list(*body);
    EXPECT_FALSE(list);
    // Each body is tried bare and as a list element. A bare object is refused at once for not
    // being a sequence; the brackets let the reader get inside it, down to the nested member.
    const auto wrapped = "[" + *body + "]";
    EXPECT_FALSE(api::parse_note_list(wrapped));
  }
  // Pins the reason for the refusal: an unknown member is skipped, but its nesting still counts.
  EXPECT_NE(api::parse_note_list("[" + deep_member + "]")
                .error()
                .message()
                .find("recursion limit exceeded"),
            std::string::npos);
  // The exponent stands in an unknown member, so numbers are checked for range even where their
  // value is thrown away.
  EXPECT_NE(api::parse_note_list(huge_exponent).error().message().find("number out of range"),
            std::string::npos);

  // Nesting up to the limit is still read.
  const std::string nested_ok =
      NoteJson().add("extra", std::string(100, '[') + std::string(100, ']')).str();
  // The 100 brackets lie within the note and the list, which makes 102 open levels at the
  // innermost point.
  EXPECT_TRUE(api::parse_note_list("[" + nested_ok + "]"));
}

// The server note inside a conflict follows the same rules as a note read alone, and a fault in it
// fails the whole conflict with the note's own message.
TEST(ConflictReader, NeedsTheErrorAndAFullServerNote) {
  const std::string note = NoteJson().str();
  const auto conflict =
      api::parse_conflict_error(R"({"error":"Version conflict","server":)" + note + "}");
  ASSERT_TRUE(conflict) << conflict.error().message();
  EXPECT_EQ(conflict->error, "Version conflict");
  EXPECT_EQ(conflict->server.id, "n1");

  // The positional form works here too, as the error followed by the server note, and both
  // elements are required.
  const ReadCase cases[] = {
      {"no server", R"({"error":"x"})", "missing field `server`"},
      {"server null", R"({"error":"x","server":null})", "expected struct ApiNote"},
      {"bad server note", R"({"error":"x","server":)" + NoteJson().remove("title").str() + "}",
       "missing field `title`"},
      {"no error", R"({"server":)" + note + "}", "missing field `error`"},
      {"positional", R"(["x",)" + note + "]", ""},
      {"short positional", R"(["x"])",
       "invalid length 1, expected struct ConflictError with 2 elements"},
  };
  for (const auto &c : cases) {
    const auto read = api::parse_conflict_error(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_NE(read.error().message().find(c.error), std::string::npos)
          << c.name << ": " << read.error().message();
    }
  }
}

TEST(ChecklistItemJson, WritesCompactlyWithShortEscapes) {
  std::string out;
  // The tab becomes a backslash and a t, while the slash and the é pass through unchanged.
  api::write_json({.id = "a", .text = "tab\there é/", .completed = false, .position = -7}, out);
  EXPECT_EQ(out, "{\"id\":\"a\",\"text\":\"tab\\there é/\",\"completed\":false,\"position\":-7}");
}

// The debug text uses the C++ member names, such as note_type, where the JSON says type.
TEST(DebugRendering, IsOneLineWithEscapedTexts) {
  EXPECT_EQ(api::debug_string(
                ApiChecklistItem{.id = "a", .text = "x", .completed = true, .position = -2}),
            R"(ApiChecklistItem { id: "a", text: "x", completed: true, position: -2 })");
  EXPECT_EQ(api::debug_string(api::ApiLabel{.id = "l", .name = "Work", .color = "red"}),
            R"(ApiLabel { id: "l", name: "Work", color: "red" })");

  // Members not named here keep their defaults, which the expected text shows as false, None or an
  // empty list.
  ApiNote note{.id = "n1",
               .note_type = "text",
               .title = "say \"hi\"\nnow",
               .content = "it's é",
               .color = "sand",
               .version = 2,
               .created_at = "c",
               .updated_at = "u",
               .checklist_items = {{.id = "a", .text = "x", .completed = false, .position = 0}}};
  EXPECT_EQ(
      api::debug_string(note),
      R"(ApiNote { id: "n1", note_type: "text", title: "say \"hi\"\nnow", content: "it's é", )"
      R"(color: "sand", pinned: false, archived: false, deleted_at: None, version: 2, )"
      R"(created_at: "c", updated_at: "u", checklist_items: [ApiChecklistItem { id: "a", )"
      R"(text: "x", completed: false, position: 0 }], labels: [], recording_id: None, )"
      R"(duration_seconds: None, size_bytes: None, mime_type: None, transcript: None, )"
      R"(transcription_status: None, transcription_locale: None })");

  // Filling two optionals switches their rendering from None to Some(...), with quotes around the
  // text and none around the number.
  note.deleted_at = "d";
  note.size_bytes = 12;
  const auto rendered = api::debug_string(api::ConflictError{.error = "stale", .server = note});
  EXPECT_TRUE(
      rendered.starts_with(R"(ConflictError { error: "stale", server: ApiNote { id: "n1", )"));
  EXPECT_NE(rendered.find(R"(deleted_at: Some("d"))"), std::string::npos);
  EXPECT_NE(rendered.find("size_bytes: Some(12)"), std::string::npos);
  // The two closing braces belong to the note and to the conflict around it.
  EXPECT_TRUE(rendered.ends_with(" } }"));
}

TEST(DebugRendering, EscapesInvisibleAndCombiningCharacters) {
  // The null character is appended as a std::string of length one, because a plain literal would
  // be cut off at it. Escapes show the code point in lowercase hex without leading zeros: the
  // bytes cc 81 decode to U+0301 and come out as 301 in braces. Plain spaces, emoji and CJK
  // characters stay as they are.
  const struct {
    std::string text;
    std::string rendered;
  } cases[] = {
      {"tab\tcr\rnul" + std::string(1, '\0'), R"("tab\tcr\rnul\0")"},
      {"back\\slash", R"("back\\slash")"},
      {"a b", R"("a b")"},
      {"\x01\x7f", R"("\u{1}\u{7f}")"},
      {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},                           // Zs
      {"zw\xe2\x80\x8bj", R"("zw\u{200b}j")"},                       // Cf
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", R"("ls\u{2028}ps\u{2029}")"}, // Zl, Zp
      {"pu\xee\x80\x80", R"("pu\u{e000}")"},                         // Co
      {"e\xcc\x81", R"("e\u{301}")"},                                // Grapheme_Extend
      {"\xf0\x9f\x98\x80 ok", "\"\xf0\x9f\x98\x80 ok\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
  };
  for (const auto &c : cases) {
    // The text under test goes into the id, and the other members stay empty so that the whole
    // line can be compared.
    const auto rendered = api::debug_string(api::ApiLabel{.id = c.text, .name = "", .color = ""});
    EXPECT_EQ(rendered, "ApiLabel { id: " + c.rendered + R"(, name: "", color: "" })")
        << c.rendered;
  }
}

} // namespace

/*
 * Checks the path from a command name and its argument text to the one reply: refusal of bad names
 * and arguments, the exact JSON of answers, missing state, jobs that throw, logging of failures
 * and overlapping calls. Most tests go through call() and compare replies as whole strings, so
 * changing a message or the key order of a record breaks them. Where a test needs special
 * behaviour it adds its own handler to the fixture's dispatcher, which is new for each test.
 */
#include <gtest/gtest.h>
#include <stdexcept>

#include "command_fixture.h"
#include "util/log.h"

namespace {

using DispatcherTest = CommandTest;

// Each refusal is compared word for word, and the empty queue and empty list afterwards show that
// no case got as far as a write.
TEST_F(DispatcherTest, RefusesBadArgumentsBeforeTheCommandRuns) {
  struct Case {
    const char *command;
    const char *args;
    const char *error;
  };
  // Keys match by exact spelling, so "noteid" leaves noteId missing. An array is refused for its
  // length, 8 elements here against 9, and not for its type as a plain string is. 3000000000 is a
  // whole number above the i32 limit of 2147483647, which makes it an invalid value and not an
  // invalid type. The cut-off text has five characters, so the parser stops at column 6.
  const Case cases[] = {
      {"get_note", R"({"noteId":5})",
       "invalid argument `noteId` for command `get_note`: invalid type: integer `5`, expected a "
       "string"},
      {"get_note", R"({})",
       "invalid argument `noteId` for command `get_note`: missing required key `noteId`"},
      {"delete_note", R"({"noteid":"a"})",
       "invalid argument `noteId` for command `delete_note`: missing required key `noteId`"},
      {"create_note", R"({"request":{"type":"text"}})",
       "invalid argument `request` for command `create_note`: missing field `title`"},
      {"update_note", R"({"request":{"id":"n"}})",
       "invalid argument `request` for command `update_note`: missing field `version`"},
      {"update_note", R"({"request":["n",null,null,null,true,null,null,4]})",
       "invalid argument `request` for command `update_note`: invalid length 8, expected struct "
       "UpdateNoteCommand with 9 elements"},
      {"update_note", R"({"request":"n"})",
       "invalid argument `request` for command `update_note`: invalid type: string \"n\", expected "
       "struct UpdateNoteCommand"},
      // The first bad member in the text's order is the one reported.
      {"update_note", R"({"request":{"version":"x","id":5}})",
       "invalid argument `request` for command `update_note`: invalid type: string \"x\", expected "
       "i32"},
      {"update_note", R"({"request":{"id":5,"version":"x"}})",
       "invalid argument `request` for command `update_note`: invalid type: integer `5`, expected "
       "a string"},
      {"update_note", R"({"request":{"id":"n","version":3000000000}})",
       "invalid argument `request` for command `update_note`: invalid value: 3000000000, expected "
       "i32"},
      {"get_all_notes", R"({"x":)",
       "invalid arguments for command `get_all_notes`: [json.exception.parse_error.101] parse "
       "error at "
       "line 1, column 6: syntax error while parsing value - unexpected end of input; expected "
       "'[', "
       "'{', or a literal"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(call(c.command, c.args), (Answer{false, c.error})) << c.command << " " << c.args;
  EXPECT_TRUE(mutations().empty());
  EXPECT_EQ(call("get_all_notes", "{}"), (Answer{true, "[]"}));
}

TEST_F(DispatcherTest, DeclinesNamesItDoesNotHave) {
  // Names are compared exactly: another case, a trailing space or an empty name finds no command.
  for (const char *name : {"Get_All_Notes", "get_all_notes ", "", "Get_Voice_Recording",
                           "get_voice_note_details ", "Sign_Out", "Trigger_Sync"}) {
    EXPECT_EQ(call(name, "{}"), (Answer{false, "command `" + std::string(name) + "` not found"}));
  }
}

TEST_F(DispatcherTest, AnswersCompactJsonAndNullForNoResult) {
  // Arguments a command does not take are ignored, even one named like the db state.
  EXPECT_EQ(call("get_all_notes", R"({"unused":1,"db":"ignored"})"), (Answer{true, "[]"}));
  EXPECT_EQ(call("get_note", R"({"noteId":"missing"})"), (Answer{true, "null"}));

  const auto created = call("create_note", R"({"request":{"id":"n1","type":"text","title":"a b",)"
                                           R"("content":"","color":"sand"}})");
  ASSERT_TRUE(created.ok) << created.payload;
  // The two timestamps are the parts not known beforehand, so they are taken from the reply and
  // set into the expected text; the rest, key order and missing spaces included, is compared
  // literally.
  const auto stamps = nlohmann::json::parse(created.payload);
  EXPECT_EQ(created.payload,
            R"({"id":"n1","type":"text","title":"a b","content":"","color":"sand","pinned":false,)"
            R"("archived":false,"deletedAt":null,"version":1,"syncState":"pending","createdAt":")" +
                stamps["createdAt"].get<std::string>() + R"(","updatedAt":")" +
                stamps["updatedAt"].get<std::string>() + R"(","checklistItems":[]})");
  EXPECT_EQ(call("get_all_notes", "{}"), (Answer{true, "[" + created.payload + "]"}));

  EXPECT_EQ(call("delete_note", R"({"noteId":"n1"})"), (Answer{true, "null"}));
  EXPECT_EQ(call("delete_note", R"({"noteId":"n1"})"), (Answer{false, "Note not found"}));
}

TEST_F(DispatcherTest, MissingStateIsRefusedByName) {
  // Registering works with an empty registry; the state is looked up when the command is called,
  // and that is where the refusal arises.
  commands::Dispatcher bare(runtime_, std::make_shared<commands::StateRegistry>());
  commands::register_host_commands(bare);
  std::promise<Answer> answer;
  bare.dispatch("get_all_notes", "{}", [&](bool ok, std::string payload) {
    answer.set_value({ok, std::move(payload)});
  });
  EXPECT_EQ(answer.get_future().get(),
            (Answer{false, "state `db` is not registered for command `get_all_notes`"}));
}

TEST_F(DispatcherTest, BlockingJobWithoutResultFailsWithTaskJoinError) {
  // The exception thrown inside the blocking job comes back as an error reply instead of ending
  // the process or leaving the caller waiting.
  ASSERT_TRUE(
      dispatcher_.add("explode", [](const commands::Call &call) -> util::Result<std::string> {
        return commands::to_reply(call.runtime().run_blocking(
            []() -> util::Result<void> { throw std::runtime_error("store went away"); }));
      }));
  // A taken name is refused and the first handler stays, as the call below shows.
  EXPECT_FALSE(dispatcher_.add("explode", nullptr));
  EXPECT_EQ(call("explode", "{}"),
            (Answer{false, "Task join error: task panicked: store went away"}));
}

// How often `needle` stands in `text`.
std::size_t count_of(const std::string &text, const std::string &needle) {
  std::size_t n = 0;
  // Resumes one character after the last hit, so overlapping hits count: "aa" stands twice in
  // "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// The page gets the outermost message; the log of the `commands` target gets
// the whole chain, once per failed call, and only at debug level.
TEST_F(DispatcherTest, FailedCommandLogsItsWholeChainOnceAtDebug) {
  // Three errors deep: the reply shows the first text, the log joins all three with colons.
  const auto chained = [] {
    return util::Error("Failed to store tokens in keyring",
                       util::Error("the collection is locked", util::Error("prompt dismissed")));
  };
  ASSERT_TRUE(dispatcher_.add("in_task", [&](const commands::Call &) -> util::Result<std::string> {
    return std::unexpected(chained());
  }));
  // The handler itself succeeds here and the error comes from the work it returns, so that later
  // stage has to log its failure as well.
  ASSERT_TRUE(dispatcher_.add_network(
      "on_network", [&](const commands::Call &) -> util::Result<commands::NetworkWork> {
        return commands::NetworkWork([&](std::stop_token) -> util::Result<std::string> {
          return std::unexpected(chained());
        });
      }));
  const std::string whole =
      "Failed to store tokens in keyring: the collection is locked: prompt dismissed";
  const auto logger = util::log::get("commands");
  for (const auto level : {spdlog::level::debug, spdlog::level::info}) {
    SCOPED_TRACE(spdlog::level::to_string_view(level).data());
    logger->set_level(level);
    // A new capture per level keeps the counts apart. The calls below wait for their replies, so
    // the failure lines must be written by the time the output is fetched.
    testing::internal::CaptureStdout();
    EXPECT_EQ(call("in_task", "{}"), (Answer{false, "Failed to store tokens in keyring"}));
    EXPECT_EQ(call("on_network", "{}"), (Answer{false, "Failed to store tokens in keyring"}));
    EXPECT_EQ(call("no_such_command", "{}"),
              (Answer{false, "command `no_such_command` not found"}));
    EXPECT_TRUE(call("get_all_notes", "{}").ok);
    const std::string logged = testing::internal::GetCapturedStdout();
    const std::size_t expected = level == spdlog::level::debug ? 1 : 0;
    EXPECT_EQ(count_of(logged, "command `in_task` failed: " + whole), expected) << logged;
    EXPECT_EQ(count_of(logged, "command `on_network` failed: " + whole), expected) << logged;
    EXPECT_EQ(count_of(logged, "command `no_such_command` failed: "), expected) << logged;
    EXPECT_EQ(count_of(logged, "get_all_notes"), 0u) << logged;
    if (level == spdlog::level::debug) {
      EXPECT_NE(logged.find(" debug commands: command `in_task` failed"), std::string::npos)
          << logged;
    }
  }
}

TEST_F(DispatcherTest, CallsRunConcurrently) {
  // Both handlers wait for each other: this only finishes when neither call
  // waits for the other to be answered.
  std::promise<void> first, second;
  auto first_seen = first.get_future().share();
  auto second_seen = second.get_future().share();
  ASSERT_TRUE(dispatcher_.add("ping", [&](const commands::Call &) -> util::Result<std::string> {
    first.set_value();
    second_seen.wait();
    return std::string("1");
  }));
  ASSERT_TRUE(dispatcher_.add("pong", [&](const commands::Call &) -> util::Result<std::string> {
    second.set_value();
    first_seen.wait();
    return std::string("2");
  }));
  std::promise<Answer> a;
  // Plain dispatch, since call() would wait here for ping, which itself waits for pong. Ping sets
  // first and blocks on second_seen; pong sets second and waits for first_seen, and both can then
  // answer.
  dispatcher_.dispatch("ping", "{}", [&](bool ok, std::string p) { a.set_value({ok, p}); });
  EXPECT_EQ(call("pong", "{}"), (Answer{true, "2"}));
  EXPECT_EQ(a.get_future().get(), (Answer{true, "1"}));
}

} // namespace

/*
 * Checks the path of a page's call: parse_call reads the JSON message, Router sends it to the host
 * command handler or to a registered "shell:" operation, and the answer goes back through a
 * shell::Reply. Settled records those answers, so a test can compare what reached the handler with
 * what came back. The last tests cover window labels and page addresses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/application.h"
#include "shell/bridge.h"

namespace {

// Replies are kept in order of arrival, under a lock because some come from other threads. The
// functions from reply() hold this object's address, so it must outlive them.
struct Settled {
  std::mutex mutex;
  std::vector<std::pair<bool, std::string>> replies;

  shell::Reply reply() {
    return [this](bool ok, std::string payload) {
      std::lock_guard lock(mutex);
      replies.emplace_back(ok, std::move(payload));
    };
  }
};

TEST(BridgeCall, ReadsCommandAndArguments) {
  auto call = shell::parse_call(R"({"cmd":"get_note","args":{"id":"n1"}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->cmd, "get_note");
  EXPECT_EQ(call->args.dump(), R"({"id":"n1"})");

  // Missing and null arguments both become an empty object, so the handler gets an object either
  // way.
  for (const char *no_args : {R"({"cmd":"x"})", R"({"cmd":"x","args":null})"})
    EXPECT_EQ(shell::parse_call(no_args)->args.dump(), "{}") << no_args;

  // Refused are text that is not JSON, JSON that is not an object, and a "cmd" that is absent,
  // empty or not a string.
  for (const char *bad :
       {"", "[]", "\"get_note\"", "{\"args\":{}}", R"({"cmd":""})", R"({"cmd":3})", "{not json"})
    EXPECT_FALSE(shell::parse_call(bad).has_value()) << bad;
}

TEST(SettleOnce, PassesOnlyTheFirstReply) {
  Settled settled;
  shell::Reply once = shell::settle_once(settled.reply());
  once(true, "1");
  once(false, "late");
  // Copies share the settled state, so a copy made after the first reply passes nothing on either.
  shell::Reply copy = once;
  copy(true, "2");
  ASSERT_EQ(settled.replies.size(), 1u);
  EXPECT_EQ(settled.replies[0], std::make_pair(true, std::string("1")));
}

// The inner block destroys the only wrapped reply unused, and that must send a refusal; otherwise
// the caller would wait for an answer for ever.
TEST(SettleOnce, RejectsACallWhoseReplyIsDroppedUnanswered) {
  Settled settled;
  { shell::Reply once = shell::settle_once(settled.reply()); }
  ASSERT_EQ(settled.replies.size(), 1u);
  EXPECT_FALSE(settled.replies[0].first);
  EXPECT_EQ(settled.replies[0].second, "the host command ended without a reply");
}

TEST(Router, HandsHostCommandsToTheHandlerWhateverTheWindow) {
  // No permission check is set, and both calls still reach the handler: host commands do not
  // depend on it, unlike the built-in operations.
  shell::Router router;
  std::vector<std::string> seen;
  router.set_command_handler([&](std::string name, std::string args, shell::Reply reply) {
    seen.push_back(name + " " + args);
    reply(true, "null");
  });
  Settled settled;
  router.route("main", true, R"({"cmd":"get_all_notes","args":{}})", settled.reply());
  router.route("notes", true, R"({"cmd":"delete_note","args":{"id":"a"}})", settled.reply());
  EXPECT_EQ(seen, (std::vector<std::string>{"get_all_notes {}", R"(delete_note {"id":"a"})"}));
  EXPECT_EQ(settled.replies.size(), 2u);
}

TEST(Router, HandsOnTheArgumentsInThePagesKeyOrder) {
  shell::Router router;
  std::vector<std::string> seen;
  router.set_command_handler([&](std::string, std::string args, shell::Reply reply) {
    seen.push_back(std::move(args));
    reply(true, "null");
  });
  Settled settled;
  // The keys are not in alphabetical order ("version" before "id", "zeta" before "alpha"), so a
  // parser that sorts them would fail here.
  const char *const in_page_order[] = {
      R"({"request":{"version":"x","id":5}})",
      R"({"zeta":1,"alpha":{"y":[{"b":1,"a":2}],"x":null},"mid":"m"})",
  };
  for (const char *args : in_page_order)
    router.route("main", true, std::string(R"({"cmd":"update_note","args":)") + args + "}",
                 settled.reply());
  EXPECT_EQ(seen, (std::vector<std::string>(std::begin(in_page_order), std::end(in_page_order))));
}

// A call whose arguments hold `levels` levels in all, the argument object
// being the first, under the key "deep".
std::string nested_call(const std::string &cmd, std::size_t levels, bool objects = false) {
  std::string deep;
  // Starts at 1 because the argument object is the first level: levels = 3 adds two brackets and
  // gives {"deep":[[1]]}.
  for (std::size_t i = 1; i < levels; ++i)
    deep += objects ? "{\"a\":" : "[";
  deep += "1";
  for (std::size_t i = 1; i < levels; ++i)
    deep += objects ? "}" : "]";
  return R"({"cmd":")" + cmd + R"(","args":{"deep":)" + deep + "}}";
}

// Sends each message to a host command and to an operation, since the bound must hold for both.
// 128 levels is the deepest accepted and 129 the first refused; 100,000 could exhaust the stack of
// code that recurses once per level.
TEST(Router, RefusesArgumentsNestedPastTheBoundBeforeReadingThem) {
  // What reached the host command or the operation, as written out again.
  std::vector<std::string> seen;
  shell::Router router;
  router.set_command_handler([&](std::string, std::string args, shell::Reply reply) {
    seen.push_back(std::move(args));
    reply(true, "null");
  });
  ASSERT_TRUE(router
                  .add_operation("shell:event.emit",
                                 [&](shell::OperationCall call) {
                                   seen.push_back(call.args.dump());
                                   call.reply(true, "null");
                                 })
                  .has_value());
  router.set_permission_check(
      [](std::string_view, std::string_view) -> util::Result<void> { return {}; });

  const auto refused =
      std::make_pair(false, std::string("invalid call: the arguments nest deeper than 128 levels"));
  const auto answered = std::make_pair(true, std::string("null"));
  struct Case {
    std::size_t levels;
    bool objects;
    bool accepted;
  };
  for (const Case &c :
       {Case{100'000, false, false}, Case{100'000, true, false}, Case{1'000, false, false},
        Case{129, true, false}, Case{128, false, true}, Case{128, true, true}}) {
    for (const char *cmd : {"get_all_notes", "shell:event.emit"}) {
      const std::string message = nested_call(cmd, c.levels, c.objects);
      // Skips the 7 characters of "args": and leaves the arguments plus the call's own closing
      // brace, which the substr below cuts off.
      const std::string args = message.substr(message.find(R"("args":)") + 7);
      seen.clear();
      Settled settled;
      router.route("main", true, message, settled.reply());
      // Calls after a refused one are answered as ever.
      router.route("main", true, nested_call(cmd, 2), settled.reply());

      std::vector<std::string> expected{R"({"deep":[1]})"};
      if (c.accepted)
        expected.insert(expected.begin(), args.substr(0, args.size() - 1));
      EXPECT_EQ(seen, expected) << cmd << " " << c.levels;
      EXPECT_EQ(settled.replies, (std::vector{c.accepted ? answered : refused, answered}))
          << cmd << " " << c.levels;
    }
  }
}

// Each run of 300 brackets is past the bound of 128, so counting them would refuse the call. The
// escaped quote between them must not be taken for the end of the string, or the second run would
// count.
TEST(Router, CountsNoBracketsInsideStrings) {
  shell::Router router;
  std::vector<std::string> handed_on;
  router.set_command_handler([&](std::string, std::string args, shell::Reply reply) {
    handed_on.push_back(std::move(args));
    reply(true, "null");
  });
  // Brackets, escaped quotes and backslashes in a text are not levels.
  const std::string text = std::string(300, '[') + R"(\"{\\)" + std::string(300, '{');
  Settled settled;
  router.route("main", true, R"({"cmd":"create_note","args":{"title":")" + text + R"("}})",
               settled.reply());
  EXPECT_EQ(handed_on, std::vector<std::string>{R"({"title":")" + text + R"("})"});
}

TEST(Router, ChecksBuiltInOperationsAgainstTheCallingWindow) {
  shell::Router router;
  std::vector<std::string> ran;
  ASSERT_TRUE(router
                  .add_operation("shell:window.start_dragging",
                                 [&](shell::OperationCall call) {
                                   ran.push_back(call.window_label);
                                   call.reply(true, "null");
                                 })
                  .has_value());
  EXPECT_FALSE(router.add_operation("shell:window.start_dragging", {}).has_value());
  EXPECT_FALSE(router.add_operation("window.close", {}).has_value());

  // With no permission check set, an operation is refused, even for a window that the check below
  // allows.
  Settled without_set;
  router.route("note-1", true, R"({"cmd":"shell:window.start_dragging","args":{}})",
               without_set.reply());
  EXPECT_FALSE(without_set.replies.at(0).first);

  router.set_permission_check(
      [](std::string_view label, std::string_view op) -> util::Result<void> {
        if (label.starts_with("note-"))
          return {};
        return util::fail(std::string(op) + " refused for " + std::string(label));
      });
  Settled settled;
  router.route("note-1", true, R"({"cmd":"shell:window.start_dragging","args":{}})",
               settled.reply());
  router.route("main", true, R"({"cmd":"shell:window.start_dragging","args":{}})", settled.reply());
  // The check would refuse "main", yet the reply expected is "unknown operation": the name is
  // looked up before the permission is checked.
  router.route("main", true, R"({"cmd":"shell:nothing.here","args":{}})", settled.reply());
  router.route("main", true, R"({"args":{}})", settled.reply());

  // The false flag says that the page is not the application's own. It refuses the operation that
  // the check allows for "note-1", and host commands too.
  router.route("note-1", false, R"({"cmd":"shell:window.start_dragging","args":{}})",
               settled.reply());
  router.route("note-1", false, R"({"cmd":"get_all_notes","args":{}})", settled.reply());

  // Only the first of the six calls may run the operation; the replies are compared in call order.
  EXPECT_EQ(ran, std::vector<std::string>{"note-1"});
  ASSERT_EQ(settled.replies.size(), 6u);
  EXPECT_TRUE(settled.replies[0].first);
  EXPECT_EQ(settled.replies[1],
            std::make_pair(false, std::string("shell:window.start_dragging refused for main")));
  EXPECT_EQ(settled.replies[2],
            std::make_pair(false, std::string("unknown operation shell:nothing.here")));
  EXPECT_FALSE(settled.replies[3].first);
  EXPECT_EQ(settled.replies[4],
            std::make_pair(false, std::string("shell:window.start_dragging not allowed on window "
                                              "\"note-1\": the page is not one of the "
                                              "application's own")));
  EXPECT_EQ(settled.replies[5],
            std::make_pair(false, std::string("get_all_notes not allowed on window \"note-1\": "
                                              "the page is not one of the application's own")));
}

TEST(Router, AnswersCallsStartedTogetherFromOtherThreads) {
  shell::Router router;
  std::vector<std::thread> workers;
  // route calls the handler on this thread, so workers needs no lock; only the replies come from
  // the other threads.
  router.set_command_handler([&](std::string name, std::string, shell::Reply reply) {
    workers.emplace_back([name, reply = std::move(reply)] { reply(true, "\"" + name + "\""); });
  });
  Settled settled;
  for (int i = 0; i < 8; ++i)
    router.route("main", true, R"({"cmd":"get_all_notes","args":{}})", settled.reply());
  // After the joins no thread adds replies, so they are read below without the mutex. Their order
  // may vary, which does not matter as all eight calls send the same command.
  for (auto &worker : workers)
    worker.join();
  ASSERT_EQ(settled.replies.size(), 8u);
  for (const auto &[ok, payload] : settled.replies)
    EXPECT_TRUE(ok && payload == "\"get_all_notes\"");
}

// The accepted labels use only letters, digits and - / : _ characters; "note-" shows that no id
// need follow.
TEST(WindowLabels, AllowOnlyTheLabelCharacters) {
  for (const char *good : {"main", "note-", "note-0b5f6c1e-1d2a-4f7e-9a0b-2c3d4e5f6a7b", "a/b:c_d"})
    EXPECT_TRUE(shell::valid_window_label(good)) << good;
  for (const char *bad : {"", "note 1", "note-é", "note-1?x", "a.b"})
    EXPECT_FALSE(shell::valid_window_label(bad)) << bad;
}

TEST(PageUrls, LieUnderTheApplicationsOwnScheme) {
  // The slash after the host is added when absent and not doubled when given.
  EXPECT_EQ(shell::app_page_url("index.html"), "app://localhost/index.html");
  EXPECT_EQ(shell::app_page_url("/?noteId=n1&edit=true"), "app://localhost/?noteId=n1&edit=true");
  EXPECT_EQ(shell::app_page_url(""), "app://localhost/");
}

} // namespace

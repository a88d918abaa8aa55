// The shell in a real event loop: needs an X display (the test is run under
// xvfb-run) and skips without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "display_test.h"
#include "shell/application.h"

namespace {

// Each page makes two calls at once, then reports what it got and where it is.
const std::string kScript = R"(
const bridge = window.webkit.messageHandlers.norvane;
const replies = await Promise.allSettled([
  bridge.postMessage({ cmd: "echo", args: { n: 1 } }),
  bridge.postMessage({ cmd: "echo", args: { n: 2 } }),
  bridge.postMessage({ cmd: "fail", args: {} }),
  bridge.postMessage({ cmd: "nothing", args: {} }),
]);
await bridge.postMessage({ cmd: "loaded", args: {
  search: location.search,
  replies: replies.map((r) => r.status === "fulfilled" ? r.value : "rejected: " + r.reason.message),
} });
)";

class ShellWindows : public display_test::DisplayTest {
protected:
  ShellWindows() : DisplayTest("shell", kScript) {}

  // Runs the shell until its last window has closed, within `limit`; `step`
  // runs once, when the first page has loaded. The toolkit must not warn.
  void run_from_first_load(const std::function<void(shell::Application &)> &step,
                           std::chrono::seconds limit) {
    shell::Application *app = nullptr;
    bool first = true;
    shell::Builder builder;
    builder.invoke_handler([&](std::string name, std::string, shell::Reply reply) {
      reply(true, "null");
      if (name != "loaded" || !first)
        return;
      first = false;
      step(*app);
    });
    auto built = builder.build(page_context());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    app = built->get();
    const display_test::ToolkitWarnings warnings;
    EXPECT_EQ(run_bounded(*app, limit), 0);
    EXPECT_TRUE(app->window_labels().empty());
    EXPECT_EQ(warnings.messages(), std::vector<std::string>{});
  }
};

TEST_F(ShellWindows, ServePagesCallsAndLabelsUntilTheLastWindowCloses) {
  shell::Application *app = nullptr;
  std::vector<nlohmann::json> loaded;
  std::vector<std::string> refusals;
  bool setup_ran_with_main = false;

  shell::Builder builder;
  builder.setup([&](shell::Application &a) -> util::Result<void> {
    setup_ran_with_main = a.has_window("main");
    return {};
  });
  builder.invoke_handler([&](std::string name, std::string args, shell::Reply reply) {
    if (name == "echo") {
      // Answered from another thread, as the commands do.
      std::thread([args, reply] { reply(true, args); }).detach();
      return;
    }
    if (name == "fail") {
      reply(false, "it failed");
      return;
    }
    if (name == "nothing") {
      reply(true, "null");
      return;
    }
    loaded.push_back(nlohmann::json::parse(args));
    reply(true, "null");
    if (loaded.size() == 1) {
      shell::WindowConfig note;
      note.label = "note-1";
      note.page = "/?noteId=1&edit=false";
      note.width = 350;
      note.height = 400;
      note.x = 100;
      note.y = 100;
      note.decorations = false;
      note.transparent = true;
      ASSERT_TRUE(app->create_window(note).has_value());
      for (const char *label : {"note-1", "main", "bad label"}) {
        note.label = label;
        auto again = app->create_window(note);
        ASSERT_FALSE(again.has_value());
        refusals.push_back(again.error().message());
      }
    } else {
      (void)app->close_window("main");
      (void)app->close_window("note-1");
    }
  });

  auto built = builder.build(page_context());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  app = built->get();
  // A broken bridge fails the test instead of hanging it.
  EXPECT_EQ(run_bounded(*app, std::chrono::seconds(30)), 0);

  EXPECT_TRUE(setup_ran_with_main);
  ASSERT_EQ(loaded.size(), 2u);
  const nlohmann::json replies = {{{"n", 1}}, {{"n", 2}}, "rejected: it failed", nullptr};
  EXPECT_EQ(loaded[0]["search"], "");
  EXPECT_EQ(loaded[1]["search"], "?noteId=1&edit=false");
  EXPECT_EQ(loaded[0]["replies"], replies);
  EXPECT_EQ(loaded[1]["replies"], replies);
  EXPECT_EQ(refusals, (std::vector<std::string>{
                          "a window with the label \"note-1\" already exists",
                          "a window with the label \"main\" already exists",
                          "window label \"bad label\" is not allowed: use letters, digits, '-', "
                          "'/', ':' and '_'"}));
  EXPECT_TRUE(app->window_labels().empty());
  // With the loop gone, requests can no longer be handed over.
  EXPECT_FALSE(app->focus_window("main").has_value());
}

// A close button pressed twice asks twice, and both requests may be handed
// over before the first has closed the window: the second finds it gone. The
// loop runs on (another window is open) to the second one's turn.
TEST_F(ShellWindows, AWindowAskedToCloseTwiceClosesOnceAndQuietly) {
  shell::Application *app = nullptr;
  // "other" goes once "main" has: each look is handed to the loop behind the
  // work already waiting there, so the second request has had its turn by
  // the time the look finds "main" gone.
  std::function<void()> close_other_after_main = [&] {
    if (app->has_window("main"))
      (void)app->post(close_other_after_main);
    else
      (void)app->close_window("other");
  };
  run_from_first_load(
      [&](shell::Application &loaded) {
        app = &loaded;
        shell::WindowConfig other;
        other.label = "other";
        other.page = "/?other";
        ASSERT_TRUE(app->create_window(other).has_value());
        (void)app->close_window("main");
        (void)app->close_window("main");
        (void)app->post(close_other_after_main);
      },
      std::chrono::seconds(30));
}

// A note window waits to show until its page has loaded. Closed before
// then (a note deleted as its window opens), it goes at once: it does not
// show later and keep the application running.
TEST_F(ShellWindows, AWindowClosedBeforeItsPageHasLoadedGoesAndNeverShows) {
  run_from_first_load(
      [](shell::Application &app) {
        shell::WindowConfig early;
        early.label = "early";
        early.page = "/?early";
        early.show_once_loaded = true;
        ASSERT_TRUE(app.create_window(early).has_value());
        (void)app.close_window("early");
        (void)app.close_window("main");
      },
      std::chrono::seconds(20));
}

// How a note page answers when it is asked to close its window: after a
// save, by closing it itself; by keeping it open, the first time; never (the
// promise is held, so that it is not collected as one nobody can settle); or
// not at all, having no answer to give. "plain" only reports that it was
// asked.
const std::string kClosingScript = R"(
const bridge = window.webkit.messageHandlers.norvane;
const call = (cmd) => bridge.postMessage({ cmd, args: {} });
const mode = new URLSearchParams(location.search).get("close");
const save = async () => {
  await call("saved");
  await call("shell:window.close");
  return true;
};
let refused = false;
const answers = {
  save,
  refuse: async () => {
    if (refused) return save();
    refused = true;
    await call("refused");
    return false;
  },
  hang: () => (window.heldAnswer = new Promise(() => {})),
  plain: async () => {
    await call("plain-asked");
    return true;
  },
  // A save that waits behind a busy store for longer than a silent page is
  // given, while the page says it is at work.
  slow: async () => {
    window.__norvane_close_busy = () => true;
    await new Promise((resolve) => setTimeout(resolve, 6000));
    return save();
  },
};
if (answers[mode]) window.__norvane_close_request = answers[mode];
await bridge.postMessage({ cmd: "loaded", args: { mode } });
)";

class ClosingWindows : public display_test::DisplayTest {
protected:
  ClosingWindows() : DisplayTest("closing", kClosingScript) {}

  // A note window of the closing page, whose page answers as `mode` says.
  static shell::WindowConfig note_window(const std::string &mode, bool ask) {
    shell::WindowConfig note;
    note.label = "note-" + mode;
    note.page = "/?close=" + mode;
    note.width = 200;
    note.height = 200;
    note.decorations = false;
    note.ask_before_close = ask;
    return note;
  }
};

using Clock = std::chrono::steady_clock;
using Labels = std::vector<std::string>;

// SIGTERM and SIGINT quit as the menu's Quit does: every window made to ask
// is asked to close by its page. A page that saves closes its window itself,
// one without an answer has it closed at once, one that never answers after
// the time limit; one that keeps its window open stops the quit, and the
// application runs on, until a quit finds no page to keep a window open.
TEST_F(ClosingWindows, AQuitAsksEveryPageWithinTheLimitAndStopsAtAWindowKeptOpen) {
  shell::Application *app = nullptr;
  const std::vector<std::pair<std::string, bool>> notes = {
      {"save", true}, {"refuse", true}, {"hang", true}, {"none", true}, {"plain", false}};
  std::size_t notes_loaded = 0;
  Clock::time_point quit_at;
  std::map<std::string, Clock::time_point> gone_at;
  std::vector<std::string> calls;
  std::optional<Labels> open_when_saved;
  Labels open_after_the_first_quit;

  shell::Builder builder;
  builder.invoke_handler([&](std::string name, std::string args, shell::Reply reply) {
    calls.push_back(name);
    reply(true, "null");
    if (name == "saved" && !open_when_saved) {
      open_when_saved = app->window_labels();
    } else if (name == "loaded" && nlohmann::json::parse(args)["mode"].is_null()) {
      for (const auto &[mode, ask] : notes)
        ASSERT_TRUE(app->create_window(note_window(mode, ask)).has_value());
    } else if (name == "loaded" && ++notes_loaded == notes.size()) {
      quit_at = Clock::now();
      std::raise(SIGTERM);
    }
  });
  auto built = builder.build(granted_context());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  app = built->get();
  // Notes when each window goes, and quits again once the page that never
  // answers has lost its window (and the quit, with it, its last wait). Also
  // the watchdog, so that a broken quit fails the test instead of hanging it.
  std::atomic<bool> ran{false};
  std::thread watcher([&] {
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
    std::set<std::string> seen;
    bool hang_gone = false;
    for (bool last = false; !last;) {
      last = ran.load(); // one more look once the loop has ended
      const Labels open = app->window_labels();
      const Clock::time_point now = Clock::now();
      seen.insert(open.begin(), open.end());
      for (const std::string &label : seen)
        if (!gone_at.contains(label) && std::ranges::find(open, label) == open.end())
          gone_at[label] = now;
      if (!hang_gone && gone_at.contains("note-hang")) {
        hang_gone = true;
        (void)app->post([&] {
          open_after_the_first_quit = app->window_labels();
          std::raise(SIGINT);
        });
      }
      if (now > limit) {
        (void)app->post([app] {
          for (const auto &label : app->window_labels())
            (void)app->close_window(label);
        });
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  EXPECT_EQ(app->run(), 0);
  ran.store(true);
  watcher.join();

  // The first quit (SIGTERM) waited for the page that never answered, then
  // stopped at the window kept open; the second (SIGINT) ended the
  // application, closing the window that does not ask without asking it.
  const auto count = [&](const char *name) { return std::ranges::count(calls, name); };
  EXPECT_EQ(count("saved"), 2);
  EXPECT_EQ(count("refused"), 1);
  EXPECT_EQ(count("plain-asked"), 0);
  EXPECT_EQ(open_when_saved,
            (Labels{"main", "note-hang", "note-plain", "note-refuse", "note-save"}));
  EXPECT_EQ(open_after_the_first_quit, (Labels{"main", "note-plain", "note-refuse"}));
  EXPECT_TRUE(app->window_labels().empty());

  ASSERT_EQ(gone_at.size(), notes.size() + 1);
  std::map<std::string, Clock::duration> gone_after;
  for (const auto &[label, at] : gone_at)
    gone_after[label] = at - quit_at;
  // A page that answers, or has no handler, never waits out the limit; the
  // one that never answers is closed once the limit passes (with room for a
  // busy machine, well short of a wait without end).
  for (const char *label : {"note-save", "note-none"})
    EXPECT_LT(gone_after[label], shell::kCloseAnswerLimit) << label;
  EXPECT_GE(gone_after["note-hang"], shell::kCloseAnswerLimit);
  EXPECT_LT(gone_after["note-hang"], shell::kCloseAnswerLimit + std::chrono::seconds(5));
  for (const char *label : {"note-refuse", "note-plain", "main"})
    EXPECT_GT(gone_after[label], gone_after["note-hang"]) << label;
}

// A page that keeps saying it is at work on its close is not cut off at the
// limit for a silent one: its save lands and it closes its window itself.
TEST_F(ClosingWindows, APageAtWorkOnItsCloseIsGivenLongerThanASilentOne) {
  shell::Application *app = nullptr;
  std::vector<std::string> calls;
  Clock::time_point quit_at;
  std::optional<Clock::duration> saved_after;

  shell::Builder builder;
  builder.invoke_handler([&](std::string name, std::string args, shell::Reply reply) {
    calls.push_back(name);
    reply(true, "null");
    if (name == "saved") {
      saved_after = Clock::now() - quit_at;
    } else if (name == "loaded" && nlohmann::json::parse(args)["mode"].is_null()) {
      ASSERT_TRUE(app->create_window(note_window("slow", true)).has_value());
    } else if (name == "loaded") {
      quit_at = Clock::now();
      std::raise(SIGTERM);
    }
  });
  auto built = builder.build(granted_context());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  app = built->get();
  EXPECT_EQ(
      run_bounded(*app, std::chrono::duration_cast<std::chrono::seconds>(shell::kCloseBusyLimit) +
                            std::chrono::seconds(10)),
      0);

  EXPECT_EQ(std::ranges::count(calls, "saved"), 1);
  ASSERT_TRUE(saved_after.has_value());
  EXPECT_GE(*saved_after, std::chrono::seconds(6));
  EXPECT_LT(*saved_after, shell::kCloseBusyLimit);
}

} // namespace

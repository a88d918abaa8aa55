// The shell in a real event loop: needs an X display (the test is run under
// xvfb-run) and skips without one.
#include <gtest/gtest.h>

#include <chrono>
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
  // A watchdog, so that a broken bridge fails the test instead of hanging it.
  std::thread([app] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    (void)app->post([app] {
      for (const auto &label : app->window_labels())
        (void)app->close_window(label);
    });
  }).detach();

  EXPECT_EQ(app->run(), 0);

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

} // namespace

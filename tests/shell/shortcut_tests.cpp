// Global shortcuts on a real X server: why one cannot be registered. Needs an
// X display (the test is run under Xvfb) and skips without one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <chrono>
#include <string>
#include <vector>

#include "display_test.h"
#include "shell/plugins/plugins.h"

namespace {

// Registers the shortcuts the host names, one after the other, and reports
// how each call ended.
const std::string kScript = R"(
const bridge = window.webkit.messageHandlers.norvane;
const shortcuts = await bridge.postMessage({ cmd: "shortcuts", args: {} });
const replies = [];
for (const shortcut of shortcuts) {
  replies.push(await bridge.postMessage({ cmd: "shell:shortcut.register", args: { shortcut } })
    .then(() => "registered", (error) => error.message));
}
await bridge.postMessage({ cmd: "replies", args: { replies } });
)";

class GlobalShortcuts : public display_test::DisplayTest {
protected:
  GlobalShortcuts() : DisplayTest("shortcuts", kScript) {}
};

TEST_F(GlobalShortcuts, ARefusalSaysWhetherTheKeyIsMissingOrHeldByAnotherProgram) {
  // Another client of the same X server, holding Ctrl+Shift+K.
  Display *other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode k = XKeysymToKeycode(other, XK_K);
  ASSERT_NE(k, 0);
  // Xvfb's keyboard has keys up to F12 only.
  ASSERT_EQ(XKeysymToKeycode(other, XK_F13), 0);
  ASSERT_EQ(XKeysymToKeycode(other, XK_F24), 0);
  XGrabKey(other, k, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  const std::string refused = "\" cannot be registered: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ctrl+Shift+F13",
       "the shortcut \"Ctrl+Shift+F13" + refused + "this keyboard has no F13 key"},
      // The key as the user wrote it.
      {"Alt + f24", "the shortcut \"Alt + f24" + refused + "this keyboard has no f24 key"},
      {"Ctrl+Shift+K", "the shortcut \"Ctrl+Shift+K" + refused + "another program holds it"},
      // The same modifiers on a key nobody holds.
      {"CommandOrControl+Shift+J", "registered"},
  };
  nlohmann::json shortcuts = nlohmann::json::array();
  for (const auto &[shortcut, reply] : cases)
    shortcuts.push_back(shortcut);

  shell::Application *app = nullptr;
  std::vector<std::string> replies;
  shell::Builder builder;
  builder.plugin(shell::plugins::global_shortcut());
  builder.invoke_handler([&](std::string name, std::string args, shell::Reply reply) {
    if (name == "shortcuts") {
      reply(true, shortcuts.dump());
      return;
    }
    replies = nlohmann::json::parse(args)["replies"].get<std::vector<std::string>>();
    reply(true, "null");
    (void)app->close_window("main");
  });
  auto built = builder.build(granted_context());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  app = built->get();
  EXPECT_EQ(run_bounded(*app, std::chrono::seconds(30)), 0);

  std::vector<std::string> expected;
  for (const auto &[shortcut, reply] : cases)
    expected.push_back(reply);
  EXPECT_EQ(replies, expected);
  XCloseDisplay(other);
}

} // namespace

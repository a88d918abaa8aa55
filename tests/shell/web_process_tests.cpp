// The windows' web process ending, in a real event loop: needs an X display
// (the test is run under xvfb-run) and skips without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "display_test.h"
#include "shell/application.h"

namespace {

// Each page reports where it is once it runs.
const std::string kScript = R"(
await window.webkit.messageHandlers.norvane.postMessage({ cmd: "loaded", args: { search: location.search } });
)";

// The web processes among this process's children (the toolkit starts them
// from one of its threads).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    for (pid_t child = 0; children >> child;) {
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("WebKitWebProces"))
        found.push_back(child);
    }
  }
  return found;
}

class WebProcessEnds : public display_test::DisplayTest {
protected:
  WebProcessEnds() : DisplayTest("web-process", kScript) {}
};

// Each end of the process that serves both windows loads both pages again,
// in the same windows, with the flag that tells them so; the third end within
// a minute ends the application with the fatal status once its error has been
// shown (here closed by SIGTERM, as the end of the session closes it).
TEST_F(WebProcessEnds, EachEndLoadsThePagesAgainAndTheThirdEndsTheApplication) {
  shell::Application *app = nullptr;
  std::vector<std::string> searches;
  std::vector<std::size_t> processes_at_kill;
  std::atomic<int> kills{0};

  shell::Builder builder;
  builder.invoke_handler([&](std::string name, std::string args, shell::Reply reply) {
    reply(true, "null");
    if (name != "loaded")
      return;
    searches.push_back(nlohmann::json::parse(args)["search"]);
    if (searches.size() == 1) {
      shell::WindowConfig note;
      note.label = "note-1";
      note.page = "/?noteId=1&edit=false";
      note.width = 200;
      note.height = 200;
      note.ask_before_close = true;
      ASSERT_TRUE(app->create_window(note).has_value());
    }
    // Both pages are up: their process goes.
    if (searches.size() % 2 == 0) {
      const std::vector<pid_t> web = web_processes();
      processes_at_kill.push_back(web.size());
      for (pid_t pid : web)
        ::kill(pid, SIGKILL);
      kills += 1;
    }
  });
  auto built = builder.build(page_context());
  ASSERT_TRUE(built.has_value()) << built.error().message();
  app = built->get();

  // Once the windows have gone after the third end, the error is on the
  // screen: SIGTERM closes it. So it does when the test goes wrong, after the
  // time limit, having first quit the application.
  std::atomic<bool> ended{false};
  std::thread closer([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (!ended.load()) {
      if ((kills.load() >= 3 && app->window_labels().empty()) ||
          std::chrono::steady_clock::now() > limit)
        std::raise(SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  const int status = app->run();
  ended.store(true);
  closer.join();

  EXPECT_EQ(status, shell::kFatalStatus);
  EXPECT_EQ(processes_at_kill, (std::vector<std::size_t>{1, 1, 1}));
  ASSERT_EQ(searches.size(), 6u);
  std::sort(searches.begin(), searches.end());
  EXPECT_EQ(searches, (std::vector<std::string>{"", "?afterFault=true", "?afterFault=true",
                                                "?noteId=1&edit=false",
                                                "?noteId=1&edit=false&afterFault=true",
                                                "?noteId=1&edit=false&afterFault=true"}));
  EXPECT_TRUE(app->window_labels().empty());
}

} // namespace

// The application's end while host commands are still in flight: the real
// shell and commands with a page of the test's own, under a headless X
// server (the test is run under xvfb-run and skips without a display).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "command_host.h"
#include "commands/dispatcher.h"
#include "display_test.h"
#include "shell/application.h"

namespace {

// Two slow calls take both workers; the calls after them can only wait in
// the queue.
const std::string kScript = R"(
const bridge = window.webkit.messageHandlers.norvane;
bridge.postMessage({ cmd: "close_and_hold", args: {} });
bridge.postMessage({ cmd: "close_and_hold", args: {} });
for (let i = 0; i < 10; i++) {
  bridge.postMessage({ cmd: "create_note",
                       args: { request: { type: "text", title: "t" + i, content: "", color: "sand" } } });
  bridge.postMessage({ cmd: "mark", args: {} });
}
)";

std::int64_t count_rows(const std::filesystem::path &db, const char *table) {
  sqlite3 *conn = nullptr;
  std::int64_t rows = -1;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *stmt = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    if (sqlite3_prepare_v2(conn, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      rows = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close(conn);
  return rows;
}

class Shutdown : public display_test::DisplayTest {
protected:
  Shutdown() : DisplayTest("shutdown", kScript) {}
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped())
      return;
    // A broken bridge would leave the loop running for ever: end the
    // process instead of hanging the run.
    ::alarm(60);
  }
  void TearDown() override {
    ::alarm(0);
    DisplayTest::TearDown();
  }
};

TEST_F(Shutdown, LastWindowClosedWhileCallsRunAndWait) {
  shell::Context context = page_context();
  const std::filesystem::path db = home_ / "data" / context.settings.identifier / "notes.db";

  // Two workers and one blocking thread: the first slow call's job runs, the
  // second one's waits for the blocking thread, the other calls wait for a
  // worker.
  norvane::CommandHost host(2, 1);
  constexpr int kCalls = 22;
  std::atomic<int> dispatched{0};
  std::atomic<int> marks_ran{0};
  std::atomic<int> jobs_started{0};
  std::atomic<bool> job_finished{false};
  std::atomic<bool> request_after_loop_refused{false};
  std::atomic<bool> window_found_after_loop{true};
  host.dispatcher().add("close_and_hold", [&](const commands::Call &call) {
    return call.runtime().run_blocking([&]() -> util::Result<std::string> {
      ++jobs_started;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // Every call of the page is running or queued before the window goes.
      while (dispatched < kCalls && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto window = call.windows().find("main");
      if (!window)
        return util::fail("the main window is not open");
      TRY(window->close());
      while (call.windows().find("main") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // The loop ends right after its last window: give an application that
      // is torn down too early the time to be gone before it is reached.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      request_after_loop_refused = !window->set_focus().has_value();
      window_found_after_loop = call.windows().find("main") != nullptr;
      job_finished = true;
      return std::string("null");
    });
  });

  host.dispatcher().add("mark", [&](const commands::Call &) -> util::Result<std::string> {
    ++marks_ran;
    return std::string("null");
  });

  shell::Builder builder;
  host.install(builder);
  // The same dispatch, counted, so that the window is closed only once every
  // call has reached the runtime.
  builder.invoke_handler([&](std::string name, std::string args, shell::Reply reply) {
    host.dispatcher().dispatch(std::move(name), std::move(args), std::move(reply));
    ++dispatched;
  });
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app.has_value()) << app.error().message();

  EXPECT_EQ(host.run(std::move(*app)), 0);

  // The running job ended before the application went, and what it asked of
  // the gone window was refused; the waiting job and the queued calls were
  // dropped unrun, so no note was written.
  EXPECT_TRUE(job_finished);
  EXPECT_TRUE(request_after_loop_refused);
  EXPECT_FALSE(window_found_after_loop);
  EXPECT_EQ(dispatched, kCalls);
  EXPECT_EQ(jobs_started, 1);
  EXPECT_EQ(marks_ran, 0);
  EXPECT_EQ(count_rows(db, "notes"), 0);
  EXPECT_EQ(count_rows(db, "pending_mutations"), 0);
}

} // namespace

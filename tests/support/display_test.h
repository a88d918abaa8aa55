#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"

// The harness of the tests that run the shell in a real event loop: CTest runs
// them under xvfb-run (norvane_display_test), and without a display they skip
// themselves. Each test gets data and cache folders of its own, and the shell
// serves a page that loads the test's script as /page.js.
namespace display_test {

// `input` as one Brotli stream, the form the asset table holds.
[[nodiscard]] std::string compress(std::string_view input);

// Records the warnings and criticals that GLib, GObject and GTK log while it
// lives (they go to standard error otherwise, and fail nothing).
class ToolkitWarnings {
public:
  ToolkitWarnings();
  ~ToolkitWarnings();
  ToolkitWarnings(const ToolkitWarnings &) = delete;
  ToolkitWarnings &operator=(const ToolkitWarnings &) = delete;

  [[nodiscard]] std::vector<std::string> messages() const;

private:
  static void record(const char *domain, int level, const char *message, void *self);

  std::vector<std::pair<std::string, unsigned>> handlers_;
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

class DisplayTest : public ::testing::Test {
protected:
  // `name` tells the test's temporary folder apart; `script` is the page's
  // module.
  DisplayTest(std::string name, std::string_view script);

  void SetUp() override;
  void TearDown() override;

  // The application's settings with the test page as its only assets; it
  // refers to this fixture's compressed copies, so it may not outlive it.
  [[nodiscard]] shell::Context page_context() const;
  // page_context() with the application's own grants.
  [[nodiscard]] shell::Context granted_context() const;

  // Runs the application's event loop and gives its status; a watchdog
  // closes every window once `limit` has passed, so that a test whose page
  // never reports fails instead of hanging: the run then fails the test and
  // gives kWatchdogFired, whatever status the closed windows left.
  static int run_bounded(shell::Application &app, std::chrono::seconds limit);
  static constexpr int kWatchdogFired = 124;

  std::filesystem::path home_;

private:
  std::string name_;
  std::string packed_page_, packed_script_;
};

} // namespace display_test

#include "display_test.h"

#include <atomic>
#include <thread>

#include "shell/permissions.h"

#include <brotli/encode.h>

#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <utility>

namespace display_test {
namespace {

const std::string kPage = R"(<!doctype html><html><head><title>t</title>
<script type="module" src="/page.js"></script></head><body></body></html>)";

} // namespace

std::string compress(std::string_view input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        input.size(), reinterpret_cast<const uint8_t *>(input.data()), &size,
                        reinterpret_cast<uint8_t *>(out.data()));
  out.resize(size);
  return out;
}

DisplayTest::DisplayTest(std::string name, std::string_view script)
    : name_(std::move(name)), packed_page_(compress(kPage)), packed_script_(compress(script)) {}

void DisplayTest::SetUp() {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "no X display";
  home_ = std::filesystem::temp_directory_path() /
          ("norvane-" + name_ + "-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home_);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
}

void DisplayTest::TearDown() {
  if (!home_.empty())
    std::filesystem::remove_all(home_);
}

shell::Context DisplayTest::page_context() const {
  shell::Context context;
  context.settings = shell::norvane_settings().value();
  const shell::AssetEntry entries[] = {{"/index.html", packed_page_}, {"/page.js", packed_script_}};
  context.assets = shell::AssetTable(entries);
  return context;
}

shell::Context DisplayTest::granted_context() const {
  shell::Context context = page_context();
  context.permissions = shell::permission_check(shell::PermissionSet(shell::norvane_grants()));
  return context;
}

int DisplayTest::run_bounded(shell::Application &app, std::chrono::seconds limit) {
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended.load())
      (void)app.post([&app] {
        for (const auto &label : app.window_labels())
          (void)app.close_window(label);
      });
  });
  const int status = app.run();
  ended.store(true);
  watchdog.join();
  return status;
}

} // namespace display_test

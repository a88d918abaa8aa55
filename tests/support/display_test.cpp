/*
 * Gives display tests a page to serve, folders of their own and a bounded event loop. The
 * constructor compresses the page and the test's script, SetUp points the XDG folders at a
 * temporary directory, and the contexts then hand the compressed copies to the application as its
 * assets. run_bounded drives the loop while a second thread watches the time, and ToolkitWarnings
 * collects what the toolkit logs meanwhile.
 */
#include "display_test.h"

#include <atomic>
#include <thread>

#include "shell/permissions.h"

#include <brotli/encode.h>
#include <glib.h>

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
  // The encoder takes size as the buffer's capacity and overwrites it with the number of bytes
  // written, which the resize below then uses.
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        input.size(), reinterpret_cast<const uint8_t *>(input.data()), &size,
                        reinterpret_cast<uint8_t *>(out.data()));
  out.resize(size);
  return out;
}

ToolkitWarnings::ToolkitWarnings() {
  const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL);
  // GLib keeps log handlers per domain, so each domain needs its own registration, and its id is
  // kept with it because removal takes both. The handlers hold this object's address until the
  // destructor removes them.
  for (const char *domain : {"GLib", "GLib-GObject", "GLib-GIO", "Gtk", "Gdk"})
    handlers_.emplace_back(domain, g_log_set_handler(
                                       domain, levels,
                                       [](const gchar *d, GLogLevelFlags level, const gchar *m,
                                          gpointer self) { record(d, level, m, self); },
                                       this));
}

ToolkitWarnings::~ToolkitWarnings() {
  for (const auto &[domain, id] : handlers_)
    g_log_remove_handler(domain.c_str(), id);
}

std::vector<std::string> ToolkitWarnings::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

// GLib calls this on whichever thread logged the message, hence the lock. The level can carry
// other flag bits, so it is masked rather than compared.
void ToolkitWarnings::record(const char *domain, int level, const char *message, void *self) {
  auto *warnings = static_cast<ToolkitWarnings *>(self);
  const char *kind = (level & G_LOG_LEVEL_CRITICAL) != 0 ? "CRITICAL" : "WARNING";
  std::lock_guard lock(warnings->mutex_);
  warnings->messages_.push_back(std::string(domain) + "-" + kind + ": " + message);
}

DisplayTest::DisplayTest(std::string name, std::string_view script)
    : name_(std::move(name)), packed_page_(compress(kPage)), packed_script_(compress(script)) {}

void DisplayTest::SetUp() {
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "no X display";
  // The process id keeps test processes running at the same time out of each other's folders.
  home_ = std::filesystem::temp_directory_path() /
          ("norvane-" + name_ + "-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home_);
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
}

void DisplayTest::TearDown() {
  // home_ is still empty when SetUp skipped for want of a display, and then there is nothing to
  // remove.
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
  // Set on the main thread, so only while the loop still ran: a run that ends
  // just as the limit passes has not hung.
  bool fired = false;
  // Looks every 10 ms, so a run that ends early does not hold up the join until the limit.
  std::thread watchdog([&] {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The windows are closed from the loop's own thread by a posted job; once the last has gone,
    // run() returns.
    if (!ended.load())
      (void)app.post([&app, &fired] {
        fired = true;
        for (const auto &label : app.window_labels())
          (void)app.close_window(label);
      });
  });
  const int status = app.run();
  // The flag must be set before the join, and the join must come before return, as the watchdog
  // refers to this function's locals.
  ended.store(true);
  watchdog.join();
  if (fired) {
    ADD_FAILURE() << "the event loop was still running after " << limit.count()
                  << " s; the watchdog closed its windows";
    return kWatchdogFired;
  }
  return status;
}

} // namespace display_test

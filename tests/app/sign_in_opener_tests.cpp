// A sign-in whose browser cannot be opened, in the real shell and commands:
// the page starts a sign-in and asks the URL opener for its address on a
// desktop with no handler for web addresses, as the sign-in card does. Run
// under a headless X server (skipped without a display).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <gio/gio.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "command_host.h"
#include "commands/dispatcher.h"
#include "display_test.h"
#include "loopback_ports.h"
#include "shell/application.h"
#include "shell/plugins/plugins.h"

namespace {

// start_auth_flow, the opener on its address, a look at the port once the
// opener has refused, and a second start: each outcome goes to `report`.
const std::string kScript = R"(
const bridge = window.webkit.messageHandlers.norvaneJson;
const call = async (cmd, args = {}) => JSON.parse(await bridge.postMessage(JSON.stringify({ cmd, args })));
const text = (error) => (typeof error === "string" ? error : error?.message ?? String(error));
const outcome = {};
try {
  const { authorization_url: url } = await call("start_auth_flow");
  outcome.started = true;
  try {
    await call("shell:opener.open_url", { url });
    outcome.opened = true;
  } catch (error) {
    outcome.failure = text(error);
  }
  outcome.port_refused = await call("port_refused");
  outcome.second_start = await call("start_auth_flow").then(() => "ok", text);
} catch (error) {
  outcome.error = text(error);
}
await call("report", { outcome: JSON.stringify(outcome) });
)";

class SignInOpener : public display_test::DisplayTest {
protected:
  SignInOpener() : DisplayTest("sign-in-opener", kScript) {}
  void SetUp() override {
    DisplayTest::SetUp();
    if (IsSkipped())
      return;
    // The user's own choices of browser stay out: this home has none.
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    port_ = free_port();
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port_) + "/auth/callback";
    ::setenv("VITE_OAUTH_REDIRECT_URI", redirect.c_str(), 1);
    for (const char *scheme : {"https", "http"}) {
      if (GAppInfo *handler = g_app_info_get_default_for_uri_scheme(scheme)) {
        const std::string name = g_app_info_get_name(handler);
        g_object_unref(handler);
        GTEST_SKIP() << "this machine has a handler for " << scheme << " addresses: " << name;
      }
    }
    // A broken bridge would leave the loop running for ever.
    ::alarm(60);
  }
  void TearDown() override {
    ::alarm(0);
    ::unsetenv("VITE_OAUTH_REDIRECT_URI");
    DisplayTest::TearDown();
  }

  std::uint16_t port_ = 0;
};

TEST_F(SignInOpener, BrowserThatCannotOpenEndsTheSignIn) {
  norvane::CommandHost host;
  std::mutex mutex;
  nlohmann::json outcome;
  host.dispatcher().add("port_refused", [&](const commands::Call &) -> util::Result<std::string> {
    return std::string(port_refuses(port_) ? "true" : "false");
  });
  host.dispatcher().add("report", [&](const commands::Call &call) -> util::Result<std::string> {
    const std::string text = TRY(call.arg<std::string>("outcome"));
    {
      std::lock_guard lock(mutex);
      outcome = nlohmann::json::parse(text, nullptr, false);
    }
    if (auto window = call.windows().find("main"))
      TRY(window->close());
    return std::string("null");
  });

  shell::Builder builder;
  builder.plugin(shell::plugins::opener(host.url_open_failed()));
  host.install(builder);
  auto app = builder.build(granted_context());
  ASSERT_TRUE(app.has_value()) << app.error().message();
  testing::internal::CaptureStdout();
  EXPECT_EQ(host.run(std::move(*app)), 0);
  const std::string logged = testing::internal::GetCapturedStdout();

  std::lock_guard lock(mutex);
  EXPECT_EQ(outcome.value("started", false), true) << outcome.dump();
  // The page hears the opener's own failure, and by then the port is free.
  EXPECT_EQ(outcome.value("failure", ""), "Failed to open the URL: Operation not supported")
      << outcome.dump();
  EXPECT_EQ(outcome.value("port_refused", false), true) << outcome.dump();
  EXPECT_EQ(outcome.value("second_start", ""), "ok") << outcome.dump();
  EXPECT_NE(logged.find("Sign-in ended, its listener on port " + std::to_string(port_) +
                        " closed: the browser could not be opened: Failed to open the URL: "
                        "Operation not supported"),
            std::string::npos)
      << logged;
}

} // namespace

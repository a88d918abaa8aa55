#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config.h"

namespace {

const char *const all_settings[] = {"VITE_NOTES_API_SCOPE",    "VITE_ENTRA_CLIENT_ID",
                                    "VITE_ENTRA_TENANT_ID",    "VITE_ENTRA_AUTHORITY",
                                    "VITE_OAUTH_REDIRECT_URI", "VITE_NOTES_API_BASE_URL"};

// Every test starts and ends with none of the settings in the environment.
class ConfigTest : public ::testing::Test {
protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char *name : all_settings)
      unsetenv(name);
  }
  static void set(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }
};

using Text = std::expected<std::string, std::string>;

TEST_F(ConfigTest, ConfiguredUsesAUsableValueAsReadElseTheDefault) {
  struct Case {
    const char *what;
    std::optional<std::string> env;
    std::optional<std::string> fallback;
    Text expected;
  } cases[] = {
      {"unset", std::nullopt, "dflt", "dflt"},
      {"empty", "", "dflt", "dflt"},
      {"ascii blanks", " \t\n\r ", "dflt", "dflt"},
      {"unicode blanks", "\u00a0\u2003\u3000\u2028", "dflt", "dflt"},
      {"placeholder", "your-client-id", "dflt", "dflt"},
      {"bare placeholder prefix", "your-", "dflt", "dflt"},
      {"four letters", "your", "dflt", "your"},
      {"capital Y", "Your-client-id", "dflt", "Your-client-id"},
      {"blank before the prefix", " your-id", "dflt", " your-id"},
      {"blanks kept", " abc ", "dflt", " abc "},
      {"unicode blanks kept", "\u00a0abc\u3000", "dflt", "\u00a0abc\u3000"},
      {"not utf-8", "ab\xff", "dflt", "dflt"},
      {"overlong utf-8", "\xc0\xaf", "dflt", "dflt"},
      {"no default", std::nullopt, std::nullopt,
       std::unexpected("VITE_ENTRA_CLIENT_ID is not configured")},
      {"unusable value, no default", "your-id", std::nullopt,
       std::unexpected("VITE_ENTRA_CLIENT_ID is not configured")},
      {"unusable default", std::nullopt, "  ",
       std::unexpected("VITE_ENTRA_CLIENT_ID is not configured")},
      {"placeholder default", "", "your-x",
       std::unexpected("VITE_ENTRA_CLIENT_ID is not configured")},
      {"default returned untrimmed", std::nullopt, " d ", " d "},
  };
  for (const auto &c : cases) {
    if (c.env)
      set("VITE_ENTRA_CLIENT_ID", *c.env);
    else
      unsetenv("VITE_ENTRA_CLIENT_ID");
    std::optional<std::string_view> fallback;
    if (c.fallback)
      fallback = *c.fallback;
    EXPECT_EQ(config::configured("VITE_ENTRA_CLIENT_ID", fallback), c.expected) << c.what;
  }
}

TEST_F(ConfigTest, BuiltInDefaultsAreUsableAndComplete) {
  const auto cfg = config::auth_config();
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  EXPECT_EQ(cfg->tenant_id, "common");
  EXPECT_EQ(cfg->client_id, config::defaults::client_id);
  EXPECT_EQ(cfg->authority, "https://login.microsoftonline.com/common");
  EXPECT_EQ(cfg->redirect_uri, "http://localhost:8765/auth/callback");
  EXPECT_EQ(cfg->scopes,
            (std::vector<std::string>{"openid", "profile", "email", "offline_access",
                                      std::string(config::defaults::notes_api_scope)}));
  EXPECT_TRUE(config::defaults::notes_api_scope.starts_with("api://"));
  EXPECT_TRUE(config::defaults::notes_api_scope.ends_with("/Notes.ReadWrite"));

  const auto base =
      config::configured("VITE_NOTES_API_BASE_URL", config::defaults::notes_api_base_url);
  ASSERT_TRUE(base.has_value());
  EXPECT_TRUE(base->starts_with("https://"));
  EXPECT_TRUE(base->ends_with("/api"));
}

TEST_F(ConfigTest, AuthConfigTakesEachSettingFromTheEnvironment) {
  set("VITE_NOTES_API_SCOPE", "api://x/y");
  set("VITE_ENTRA_CLIENT_ID", " cid ");
  set("VITE_ENTRA_TENANT_ID", "tenant");
  set("VITE_ENTRA_AUTHORITY", "https://idp.example/tenant/");
  set("VITE_OAUTH_REDIRECT_URI", "http://127.0.0.1:9/cb");
  const auto cfg = config::auth_config();
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  EXPECT_EQ(*cfg,
            (auth::AuthConfig{" cid ",
                              "tenant",
                              "https://idp.example/tenant/",
                              "http://127.0.0.1:9/cb",
                              {"openid", "profile", "email", "offline_access", "api://x/y"}}));
}

TEST_F(ConfigTest, AuthorityOverPlainHttpOnlyOnThisMachine) {
  struct Case {
    const char *authority;
    bool accepted;
  } cases[] = {
      {"https://login.example/common", true},
      {"HTTPS://login.example/common", true},
      {"http://127.0.0.1:4000/tenant", true},
      {"http://127.9.8.7/tenant", true},
      {"http://LOCALHOST:4000", true},
      {"http://[::1]:4000/t", true},
      {"http://user@127.0.0.1:4000/t", true},
      {"http://login.example/common", false},
      {"http://127.0.0.1.example/t", false},
      {"http://localhost.example/t", false},
      {"http://127.0.0.1@login.example/t", false},
      {"http://10.0.0.1/t", false},
      {"ftp://127.0.0.1/t", false},
      {"login.example/common", false},
  };
  const std::string refusal =
      "VITE_ENTRA_AUTHORITY must be an https address (plain http only on this machine)";
  for (const auto &c : cases) {
    set("VITE_ENTRA_AUTHORITY", c.authority);
    const auto cfg = config::auth_config();
    EXPECT_EQ(cfg.has_value(), c.accepted) << c.authority;
    if (!c.accepted && !cfg)
      EXPECT_EQ(cfg.error(), refusal);
    // The settings as read at start-up keep the authority whatever it is;
    // only a sign-in refuses it.
    const auto read = config::auth_settings();
    ASSERT_TRUE(read.has_value()) << c.authority;
    EXPECT_EQ(read->authority, c.authority);
    EXPECT_EQ(config::sign_in_refusal(*read),
              c.accepted ? std::nullopt : std::optional<std::string>(refusal))
        << c.authority;
  }
}

TEST_F(ConfigTest, UnusableSettingFallsBackToItsDefault) {
  set("VITE_ENTRA_CLIENT_ID", "your-client-id");
  set("VITE_OAUTH_REDIRECT_URI", "\u2003");
  const auto cfg = config::auth_config();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->client_id, config::defaults::client_id);
  EXPECT_EQ(cfg->redirect_uri, config::defaults::redirect_uri);
}

} // namespace

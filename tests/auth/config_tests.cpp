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
  const std::string insecure =
      "VITE_ENTRA_AUTHORITY must be an https address (plain http only on this machine)";
  const std::string user_info =
      "VITE_ENTRA_AUTHORITY must not hold a user name, a password or a backslash";
  struct Case {
    const char *authority;
    const std::string *refusal; // nullptr: accepted
  } cases[] = {
      {"https://login.example/common", nullptr},
      {"HTTPS://login.example/common", nullptr},
      {"http://127.0.0.1:4000/tenant", nullptr},
      {"HTTP://127.0.0.1:4000/tenant", nullptr},
      {"http://127.9.8.7/tenant", nullptr},
      {"http://LOCALHOST:4000", nullptr},
      {"http://LocalHost:4000/t", nullptr},
      {"http://[::1]:4000/t", nullptr},
      {"http://[::1]:8080", nullptr},
      // Other spellings of the same hosts, as libcurl reads them.
      {"http://[0:0::1]:4000/t", nullptr},
      {"http://127.1:4000/t", nullptr},
      {"http://2130706433:4000/t", nullptr},
      {"http://127.0.0.%31:4000/t", nullptr},
      {"http://%6cocalhost:4000/t", nullptr},
      {"http://login.example/common", &insecure},
      {"http://127.0.0.1.example/t", &insecure},
      {"http://localhost.example/t", &insecure},
      {"http://localhost.other.example", &insecure},
      {"http://%6cocalhost.other.example/t", &insecure},
      {"http://localhost./t", &insecure},
      {"http://[::ffff:127.0.0.1]/t", &insecure},
      {"http://[::1%25lo]:4000/t", &insecure},
      {"http://10.0.0.1/t", &insecure},
      {"ftp://127.0.0.1/t", &insecure},
      {"login.example/common", &insecure},
      {"localhost:4000/t", &insecure},
      {"http://local host/t", &insecure},
      // libcurl ends the host at neither a backslash nor the first "@"
      // before it: each of these connects to other.example.
      {"http://127.0.0.1\\@other.example/", &user_info},
      {"http://127.0.0.1@other.example", &user_info},
      {"http://user@127.0.0.1:4000/t", &user_info},
      {"http://@127.0.0.1:4000/t", &user_info},
      {"http://localhost:4000/t\\x", &user_info},
      {"https://user:secret@login.example/common", &user_info},
      {"https://login.example\\@other.example/common", &user_info},
  };
  for (const auto &c : cases) {
    set("VITE_ENTRA_AUTHORITY", c.authority);
    const auto cfg = config::auth_config();
    EXPECT_EQ(cfg.has_value(), c.refusal == nullptr) << c.authority;
    if (c.refusal && !cfg) {
      EXPECT_EQ(cfg.error(), *c.refusal) << c.authority;
    }
    // The settings as read at start-up keep the authority whatever it is;
    // only a sign-in refuses it.
    const auto read = config::auth_settings();
    ASSERT_TRUE(read.has_value()) << c.authority;
    EXPECT_EQ(read->authority, c.authority);
    EXPECT_EQ(config::sign_in_refusal(*read),
              c.refusal ? std::optional<std::string>(*c.refusal) : std::nullopt)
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

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/paths.h"

namespace {

shell::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char *name) -> const char * {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(AppDirectories, FollowTheBaseDirectoryRules) {
  struct Case {
    std::map<std::string, std::string> env;
    const char *data;
    const char *cache;
  };
  const Case cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/id.x.y", "/home/u/.cache/id.x.y"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
       "/d/id.x.y",
       "/c/id.x.y"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
       "/home/u/.local/share/id.x.y",
       "/home/u/.cache/id.x.y"},
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}, "/d/id.x.y", "/c/id.x.y"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(shell::app_data_dir("id.x.y", env_of(c.env)).value(), c.data);
    EXPECT_EQ(shell::app_cache_dir("id.x.y", env_of(c.env)).value(), c.cache);
  }
}

TEST(AppDirectories, FailWithoutAnyBase) {
  for (auto env : {env_of({}), env_of({{"HOME", "relative"}})}) {
    auto dir = shell::app_data_dir("id.x.y", env);
    ASSERT_FALSE(dir.has_value());
    EXPECT_NE(dir.error().message().find("XDG_DATA_HOME"), std::string::npos);
  }
}

TEST(AppDirectories, ChangeWithTheIdentifier) {
  auto env = env_of({{"HOME", "/home/u"}});
  EXPECT_NE(shell::app_data_dir("com.a.notes", env).value(),
            shell::app_data_dir("com.b.notes", env).value());
}

} // namespace

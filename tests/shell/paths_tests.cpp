#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file_modes.h"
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

class TempFolder {
public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvane-paths-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path &path() const { return path_; }

private:
  std::filesystem::path path_;
};

unsigned mode_of(const std::filesystem::path &path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Missing folders are made 0700 down the chain; an existing folder loses the
// group's and others' permissions and keeps its owner's.
TEST(PrivateDirectories, AreMadeOrTightenedForTheOwnerAlone) {
  struct Case {
    const char *name;
    int existing_mode; // -1: missing, with a missing folder above it
    unsigned expected;
  };
  const Case cases[] = {
      {"missing", -1, 0700},
      {"left 0755 by an earlier version", 0755, 0700},
      {"open to everyone", 0777, 0700},
      {"read-only for everyone", 0555, 0500},
      {"already private", 0700, 0700},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const auto dir = root.path() / "share" / "id.x.y";
    if (c.existing_mode >= 0) {
      std::filesystem::create_directories(dir);
      ASSERT_EQ(::chmod(dir.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    auto made = shell::make_private_dir(dir);
    ASSERT_TRUE(made) << made.error().describe();
    EXPECT_EQ(mode_of(dir), c.expected);
    if (c.existing_mode < 0) {
      EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
    }
    ::chmod(dir.c_str(), 0700);
  }
}

TEST(PrivateDirectories, FailWhereTheFolderCannotBeMadeOrChanged) {
  TempFolder root;
  // A file in the place of a folder above.
  ASSERT_TRUE(std::ofstream(root.path() / "file").good());
  auto blocked = shell::make_private_dir(root.path() / "file" / "id.x.y");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find((root.path() / "file").string()), std::string::npos);

  // Another user's folder: only its owner may change its mode.
  if (::geteuid() != 0)
    GTEST_SKIP() << "making a folder of another user needs root";
  const auto foreign = root.path() / "foreign";
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(::chmod(foreign.c_str(), 0755), 0);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  util::Result<void> changed = [&] {
    FileModesApply modes;
    return shell::make_private_dir(foreign);
  }();
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().message().find("Operation not permitted"), std::string::npos);
  EXPECT_EQ(mode_of(foreign), 0755u);
}

// A link in the folder's place, or another user's folder, keeps its mode and
// is named in the error, even where this process could change it (as root).
TEST(PrivateDirectories, LeaveALinkOrAnotherUsersFolderAsItIs) {
  struct Case {
    const char *name;
    bool needs_root;
    const char *error; // after the quoted path
  };
  const Case cases[] = {
      {"a link to a folder elsewhere", false, ": a symbolic link, not followed"},
      {"another user's folder", true, ": Operation not permitted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0)
      continue;
    TempFolder root;
    const auto target = root.path() / "target";
    const auto dir = root.path() / "id.x.y";
    std::filesystem::create_directory(target);
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    if (c.needs_root) {
      std::filesystem::rename(target, dir);
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    } else {
      std::filesystem::create_directory_symlink(target, dir);
    }
    auto made = shell::make_private_dir(dir);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), "\"" + dir.string() + "\"" + c.error);
    EXPECT_EQ(mode_of(dir), 0755u);
  }
}

} // namespace

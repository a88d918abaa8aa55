/*
 * Checks how shell::instance_bus_name turns an application id and a data directory into a bus
 * name: one directory gives one name however its path is spelled, and another directory gives a
 * different name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/single_instance.h"

namespace {

constexpr const char *kId = "com.kovrelteam.norvane-notes";

TEST(InstanceBusName, FollowsTheDataDirectory) {
  const std::string home = shell::instance_bus_name(kId, "/home/u/.local/share/x");
  EXPECT_TRUE(home.starts_with(std::string(kId) + ".s")) << home;
  // One label more: "s" and 16 hexadecimal digits.
  EXPECT_EQ(home.size(), std::string(kId).size() + 18);
  // The search starts past ".s", since "s" is no hexadecimal digit and would stop it at once.
  EXPECT_EQ(home.find_first_not_of("0123456789abcdef", std::string(kId).size() + 2),
            std::string::npos);

  struct Case {
    const char *dir;
    bool same;
  };
  // The third path comes down to the first once "./" and "y/../" cancel out.
  const Case cases[] = {
      {"/home/u/.local/share/x", true},
      {"/home/u/.local/share/x/", true},
      {"/home/u/.local/share/./y/../x", true},
      {"/home/v/.local/share/x", false},
      {"/tmp/e2e/data/x", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shell::instance_bus_name(kId, c.dir) == home, c.same) << c.dir;
}

TEST(InstanceBusName, FollowsSymbolicLinks) {
  // mkdtemp overwrites the six X's in place, so the pattern is a mutable string and root is taken
  // from it only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "instance-name-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path root = pattern;
  std::filesystem::create_directory(root / "real");
  std::filesystem::create_directory_symlink(root / "real", root / "link");
  EXPECT_EQ(shell::instance_bus_name(kId, root / "link"),
            shell::instance_bus_name(kId, root / "real"));
  std::filesystem::remove_all(root);
}

} // namespace

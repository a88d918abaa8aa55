#include <gtest/gtest.h>

#include <regex>

#include "shell/settings.h"

namespace {

TEST(Settings, CarryTheApplicationsIdentity) {
  const shell::Settings settings = shell::norvane_settings().value();
  EXPECT_EQ(settings.product_name, "Norvane");
  EXPECT_EQ(settings.version, (shell::Version{0, 1, 0, "", ""}));
  EXPECT_EQ(settings.version.text(), "0.1.0");
  EXPECT_EQ(settings.identifier.size(), 28u);
  EXPECT_TRUE(std::regex_match(settings.identifier,
                               std::regex("[a-z][a-z0-9-]*\\.[a-z][a-z0-9-]*\\.[a-z][a-z0-9-]*")))
      << settings.identifier;

  EXPECT_EQ(settings.package.name, "Norvane");
  EXPECT_EQ(settings.package.version, settings.version);
  EXPECT_EQ(settings.package.authors, "Kovrel Team");
  EXPECT_EQ(settings.package.description, "Norvane by Zintaro Assistant");
  EXPECT_EQ(settings.package.package_name, "zintaro-sticky-notes");
}

TEST(Settings, DeclareTheLibraryWindowOnly) {
  const shell::Settings settings = shell::norvane_settings().value();
  ASSERT_EQ(settings.windows.size(), 1u);
  const shell::WindowConfig &main = settings.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Norvane");
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  EXPECT_FALSE(main.x.has_value() || main.y.has_value());
  EXPECT_FALSE(main.center);
  EXPECT_TRUE(main.resizable && main.decorations && main.visible && main.focus && main.javascript &&
              main.menu_bar);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.maximized || main.fullscreen ||
               main.zoom_hotkeys);
}

TEST(Settings, CarryAnOpaqueDarkWindowIcon) {
  const shell::Icon icon = shell::norvane_settings().value().icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4)
    ASSERT_EQ(icon.rgba[i], 0xFF) << "pixel " << i / 4;
  // The top-left corner is background: #262626.
  EXPECT_EQ(icon.rgba[0], 0x26);
  EXPECT_EQ(icon.rgba[1], 0x26);
  EXPECT_EQ(icon.rgba[2], 0x26);
}

TEST(Version, ParsesSemanticVersions) {
  const std::pair<const char *, shell::Version> good[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0+build-7", {1, 0, 0, "", "build-7"}},
      {"1.2.3-rc.1+sha.5", {1, 2, 3, "rc.1", "sha.5"}},
  };
  for (const auto &[text, version] : good) {
    EXPECT_EQ(shell::parse_version(text).value(), version) << text;
    EXPECT_EQ(shell::parse_version(text)->text(), text);
  }
  for (const char *bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "1..0",
                          "-1.0.0", "1.0.0-a..b", " 1.0.0"})
    EXPECT_FALSE(shell::parse_version(bad).has_value()) << bad;
}

} // namespace

#include <gtest/gtest.h>

#include "shell/accelerator.h"
#include "shell/permissions.h"

namespace {

using shell::PermissionSet;

TEST(PermissionSet, GrantsEachOperationByTheCallingWindowsLabel) {
  const PermissionSet set(shell::norvane_grants());
  // Which label gets which kind: "note-" with anything after it (nothing
  // included) is a note window; "main" alone is the library window.
  const char *const note_labels[] = {"note-", "note-1", "note-6f1c-44aa", "note-note-"};
  const char *const no_group[] = {"note", "notes", "Note-1", "main2", "xmain", "", "-note-1"};

  struct Case {
    const char *operation;
    bool main;
    bool note;
  };
  const Case cases[] = {
      {"shell:event.emit", true, true},
      {"shell:window.close", true, true},
      {"shell:window.set_position", true, true},
      {"shell:window.set_size", true, true},
      {"shell:window.outer_position", true, true},
      {"shell:window.outer_size", true, true},
      {"shell:window.scale_factor", true, true},
      {"shell:window.start_dragging", false, true},
      {"shell:window.key_marker", false, true},
      {"shell:window.keys_ready", false, true},
      {"shell:window.end_composition", false, true},
      {"shell:clipboard.read_text", true, false},
      {"shell:shortcut.register", true, false},
      {"shell:shortcut.unregister", true, false},
      {"shell:opener.open_url", true, false},
      {"shell:dialog.confirm", true, true},
      {"shell:clipboard.write_text", false, false},
      {"shell:automation.window_state", false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(set.allows("main", c.operation), c.main) << c.operation;
    for (const char *label : note_labels)
      EXPECT_EQ(set.allows(label, c.operation), c.note) << c.operation << " " << label;
    for (const char *label : no_group)
      EXPECT_FALSE(set.allows(label, c.operation)) << c.operation << " '" << label << "'";
  }
}

TEST(PermissionSet, RefusesNamingTheOperationTheWindowIsNotGranted) {
  const PermissionSet set(shell::norvane_grants());
  EXPECT_EQ(set.check("note-1", "shell:clipboard.read_text").error().message(),
            "shell:clipboard.read_text not allowed on window \"note-1\": the window is not granted "
            "shell:clipboard.read_text");
  EXPECT_EQ(set.check("main", "shell:window.start_dragging").error().message(),
            "shell:window.start_dragging not allowed on window \"main\": the window is not granted "
            "shell:window.start_dragging");
  EXPECT_EQ(set.check("notes", "shell:clipboard.write_text").error().message(),
            "shell:clipboard.write_text not allowed on window \"notes\": the window is not granted "
            "shell:clipboard.write_text");
  EXPECT_TRUE(set.check("main", "shell:clipboard.read_text"));
}

TEST(PermissionSet, GrantsTheTestQueriesOnlyInAutomationRuns) {
  EXPECT_TRUE(PermissionSet(shell::norvane_grants(), true)
                  .allows("note-1", "shell:automation.window_state"));
  EXPECT_FALSE(PermissionSet(shell::norvane_grants(), false)
                   .allows("main", "shell:automation.window_state"));
}

TEST(GlobMatch, StarMatchesAnyRunIncludingNone) {
  const std::tuple<const char *, const char *, bool> cases[] = {
      {"note-*", "note-", true}, {"note-*", "note-x*y", true},  {"note-*", "note", false},
      {"a*b*c", "abc", true},    {"a*b*c", "axxbyyc", true},    {"a*b*c", "axxbyy", false},
      {"*", "", true},           {"main", "main", true},        {"main", "mainx", false},
      {"**x", "yyx", true},      {"http://*", "http:/", false},
  };
  for (const auto &[pattern, text, expected] : cases)
    EXPECT_EQ(shell::glob_match(pattern, text), expected) << pattern << " ~ " << text;
}

TEST(OpenerScope, AllowsWebMailAndTelephoneAddressesOnly) {
  const std::pair<const char *, bool> cases[] = {
      {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+441234", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"file:/tmp/x", false},
      {"ftp://example.com", false},
      {"HTTPS://example.com", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto &[url, allowed] : cases)
    EXPECT_EQ(shell::opener_allows(url), allowed) << url;
}

TEST(Accelerator, TranslatesToTheKeyGrabbersKeyString) {
  const std::pair<const char *, const char *> good[] = {
      {"CommandOrControl+Shift+N", "<Control><Shift>N"},
      {"CommandOrControl+Shift+V", "<Control><Shift>V"},
      {"CmdOrCtrl+Alt+k", "<Control><Alt>K"},
      {"ctrl+shift+1", "<Control><Shift>1"},
      {"Control+Ctrl+N", "<Control>N"},
      {"Super+Space", "<Super>space"},
      {"Shift+F12", "<Shift>F12"},
      {"Alt+PageDown", "<Alt>Page_Down"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl+ArrowUp", "<Control>Up"},
      {" Shift + Enter ", "<Shift>Return"},
      {"F5", "F5"},
  };
  for (const auto &[accelerator, keystring] : good)
    EXPECT_EQ(shell::translate_accelerator(accelerator).value_or("(refused)"), keystring)
        << accelerator;

  const std::pair<const char *, const char *> bad[] = {
      {"", "invalid shortcut \"\": empty part"},
      {"Ctrl+Shift+", "invalid shortcut \"Ctrl+Shift+\": empty part"},
      {"Hyper+N", "invalid shortcut \"Hyper+N\": unknown modifier \"Hyper\""},
      {"Ctrl+Shift", "invalid shortcut \"Ctrl+Shift\": unknown key \"Shift\""},
      {"Ctrl+F25", "invalid shortcut \"Ctrl+F25\": unknown key \"F25\""},
      {"Ctrl+N+M", "invalid shortcut \"Ctrl+N+M\": unknown modifier \"N\""},
      {"Ctrl+Nope", "invalid shortcut \"Ctrl+Nope\": unknown key \"Nope\""},
  };
  for (const auto &[accelerator, error] : bad) {
    auto translated = shell::translate_accelerator(accelerator);
    ASSERT_FALSE(translated) << accelerator;
    EXPECT_EQ(translated.error().message(), error);
  }
}

} // namespace

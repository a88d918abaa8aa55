#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "util/error.h"

namespace shell {

// "*" matches any run of characters, the empty one included; every other
// character matches itself. The whole text must match.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// One resolved grant: the built-in operation and the window label pattern it
// is granted to. A permission is named by the operation it grants, in the
// table and in refusals alike. All grants apply to the application's own
// pages only; the router refuses other pages before the table is asked.
struct Grant {
  std::string_view operation;
  std::string_view window;
};

// The two window kinds of the application: "main" for the library window,
// "note-*" for every note window.
inline constexpr std::string_view kMainWindowPattern = "main";
inline constexpr std::string_view kNoteWindowPattern = "note-*";

// The grant table of the operations this shell offers, fixed at build time.
[[nodiscard]] std::span<const Grant> norvane_grants();

// Checks calls against a grant table. With `automation`, the test-only
// queries of automation runs are granted to every window as well.
class PermissionSet {
public:
  explicit PermissionSet(std::span<const Grant> grants, bool automation = false)
      : grants_(grants), automation_(automation) {}

  [[nodiscard]] bool allows(std::string_view label, std::string_view operation) const;
  // The refusal text names the operation and the window that is not
  // granted it.
  [[nodiscard]] util::Result<void> check(std::string_view label, std::string_view operation) const;

private:
  std::span<const Grant> grants_;
  bool automation_;
};

[[nodiscard]] PermissionCheck permission_check(PermissionSet set);

// The test-only operations, present only in automation runs.
inline constexpr std::string_view kAutomationPrefix = "shell:automation.";

// The URL opener's allow list: whole-URL glob patterns.
[[nodiscard]] std::span<const std::string_view> opener_scope();
[[nodiscard]] bool opener_allows(std::string_view url);

} // namespace shell

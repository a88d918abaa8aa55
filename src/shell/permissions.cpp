/*
 * Decides which window may call which operation and which addresses may be opened. Both decisions
 * rest on glob_match: PermissionSet runs it over window label patterns, opener_allows over whole
 * URLs. Whatever no table entry matches is refused, apart from automation operations when
 * automation is on.
 */
#include "shell/permissions.h"

#include <array>

namespace shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy with one back-track point: enough for "*" as the only wildcard.
  std::size_t p = 0, t = 0;
  // `star` is the place of the last "*" met in the pattern, and `resume` the text position where
  // the run it swallows currently ends.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // The wildcard is tested before the literal match, since a "*" in the text would otherwise use
    // it up as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // A mismatch after a "*" lets that star swallow one more character and retries. With "*ab"
      // on "aab", the first "a" matches, "b" fails against the second "a", `resume` becomes 1, and
      // "ab" then matches from there.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, so what is left of the pattern may only be stars: "note-*" matches
  // "note-", while "note-" does not match "note".
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

namespace {

constexpr std::string_view kMain = kMainWindowPattern;
constexpr std::string_view kNote = kNoteWindowPattern;

// Events and the window queries belong to the default set of both kinds;
// window control is granted per kind; clipboard, shortcuts and the opener to
// the library window alone. The message dialog goes to both: the note window
// asks its delete question natively too.
constexpr std::array kGrants{
    Grant{"shell:event.emit", kMain},
    Grant{"shell:event.emit", kNote},
    Grant{"shell:window.outer_position", kMain},
    Grant{"shell:window.outer_position", kNote},
    Grant{"shell:window.outer_size", kMain},
    Grant{"shell:window.outer_size", kNote},
    Grant{"shell:window.scale_factor", kMain},
    Grant{"shell:window.scale_factor", kNote},
    Grant{"shell:window.close", kMain},
    Grant{"shell:window.close", kNote},
    Grant{"shell:window.key_marker", kNote},
    Grant{"shell:window.keys_ready", kNote},
    Grant{"shell:window.end_composition", kNote},
    Grant{"shell:window.set_position", kMain},
    Grant{"shell:window.set_position", kNote},
    Grant{"shell:window.set_size", kMain},
    Grant{"shell:window.set_size", kNote},
    Grant{"shell:window.start_dragging", kNote},
    Grant{"shell:clipboard.read_text", kMain},
    Grant{"shell:shortcut.register", kMain},
    Grant{"shell:shortcut.unregister", kMain},
    Grant{"shell:opener.open_url", kMain},
    Grant{"shell:dialog.confirm", kMain},
    Grant{"shell:dialog.confirm", kNote},
};

// Each pattern has its scheme at the very start and in lower case, because glob_match compares the
// whole text exactly.
constexpr std::array<std::string_view, 4> kOpenerScope{"mailto:*", "tel:*", "http://*",
                                                       "https://*"};

} // namespace

std::span<const Grant> norvane_grants() { return kGrants; }

bool PermissionSet::allows(std::string_view label, std::string_view operation) const {
  // This answers before the table is read and ignores the label. Without automation, such an
  // operation needs a grant like any other.
  if (automation_ && operation.starts_with(kAutomationPrefix))
    return true;
  // An operation can have several rows, one per window pattern, so a row whose window does not
  // match must not end the search.
  for (const Grant &grant : grants_)
    if (grant.operation == operation && glob_match(grant.window, label))
      return true;
  return false;
}

util::Result<void> PermissionSet::check(std::string_view label, std::string_view operation) const {
  if (allows(label, operation))
    return {};
  return util::fail(std::string(operation) + " not allowed on window \"" + std::string(label) +
                    "\": the window is not granted " + std::string(operation));
}

// The returned function holds its own copy of the set, but the set only views its grants: the
// table behind the span must outlive the function.
PermissionCheck permission_check(PermissionSet set) {
  return [set](std::string_view label, std::string_view operation) {
    return set.check(label, operation);
  };
}

std::span<const std::string_view> opener_scope() { return kOpenerScope; }

bool opener_allows(std::string_view url) {
  for (std::string_view pattern : kOpenerScope)
    if (glob_match(pattern, url))
      return true;
  return false;
}

} // namespace shell

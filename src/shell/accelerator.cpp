/*
 * Translates a shortcut written with plus signs into modifier tags followed by a key name.
 * translate_accelerator cuts the text at each separator, looks the leading parts up as modifiers
 * and gives the last to translate_key; the first part it can't place ends the call with an error
 * quoting the whole shortcut. accelerator_key cuts in the same way but checks nothing, so the two
 * splitting loops must stay in step.
 */
#include "shell/accelerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace shell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // Taken as unsigned char because tolower is undefined for negative values, which bytes beyond
  // ASCII can be.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text;
}

// There is no Command key here: the Control key stands in for it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kModifiers{{
    {"commandorcontrol", "<Control>"},
    {"cmdorctrl", "<Control>"},
    {"command", "<Control>"},
    {"cmd", "<Control>"},
    {"control", "<Control>"},
    {"ctrl", "<Control>"},
    {"shift", "<Shift>"},
    {"alt", "<Alt>"},
    {"option", "<Alt>"},
    {"altgr", "<Mod5>"},
    {"super", "<Super>"},
    {"meta", "<Super>"},
    {"win", "<Super>"},
}};

// The left side must be lower case, as the name looked up has been lowered; the right side is
// returned as spelled.
constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kKeys{{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {"-", "minus"},
    {"=", "equal"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"\\", "backslash"},
    {"`", "grave"},
    {"printscreen", "Print"},
}};

util::Result<std::string> translate_key(std::string_view key) {
  const std::string name = lower(key);
  // A single letter or digit needs no table entry: "n" gives "N". This also keeps a plain "f" away
  // from the function keys below.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))));
  for (const auto &[from, to] : kKeys)
    if (name == from)
      return std::string(to);
  // F1 .. F24
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(c); })) {
    // At most two digits get here, so stoi cannot overflow. "f05" gives "F5", while "f0" and "f25"
    // fall through to the error.
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24)
      return "F" + std::to_string(n);
  }
  return util::fail("unknown key \"" + std::string(key) + "\"");
}

} // namespace

util::Result<std::string> translate_accelerator(std::string_view accelerator) {
  const auto refuse = [&](const std::string &why) {
    return util::fail("invalid shortcut \"" + std::string(accelerator) + "\": " + why);
  };
  std::string out;
  std::string_view rest = accelerator;
  while (true) {
    // Searching from index 1 lets a part begin with a plus: "Ctrl++" splits at index 4, leaving
    // "+", where no further separator is found, and the result is "<Control>plus".
    const std::size_t plus = rest.find('+', 1); // a lone "+" is the key "plus"
    const std::string_view part = trim(rest.substr(0, plus));
    if (part.empty())
      return refuse("empty part");
    // With no separator left this part is the key, so a modifier alone, such as "Ctrl", is refused
    // as an unknown key.
    if (plus == std::string_view::npos) {
      auto key = translate_key(part == "+" ? "plus" : part);
      if (!key)
        return refuse(key.error().message());
      return out + *key;
    }
    const std::string name = lower(part);
    const auto modifier =
        std::ranges::find(kModifiers, name, &std::pair<std::string_view, std::string_view>::first);
    // A second key fails here: in "A+B" the "A" is looked up as a modifier.
    if (modifier == kModifiers.end())
      return refuse("unknown modifier \"" + std::string(part) + "\"");
    // Several names share a tag, so it is added once: "Ctrl+Cmd+K" gives "<Control>K".
    if (out.find(modifier->second) == std::string::npos)
      out += modifier->second;
    // After a trailing plus, as in "Ctrl+", this leaves an empty rest, which the next round
    // refuses as an empty part.
    rest = rest.substr(plus + 1);
  }
}

// The result is a view into the caller's text and lives no longer than it. "Ctrl++" gives "+", not
// "plus".
std::string_view accelerator_key(std::string_view accelerator) {
  std::string_view rest = accelerator;
  for (std::size_t plus; (plus = rest.find('+', 1)) != std::string_view::npos;)
    rest = rest.substr(plus + 1);
  return trim(rest);
}

} // namespace shell

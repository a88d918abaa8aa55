/*
 * Folds, compares and trims text byte by byte without a locale, so bytes outside A to Z, those of
 * UTF-8 sequences included, keep their values.
 */
#include "util/ascii.h"

namespace util::ascii {
namespace {

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = lower_char(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_char(a[i]) != lower_char(b[i]))
      return false;
  return true;
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

} // namespace util::ascii

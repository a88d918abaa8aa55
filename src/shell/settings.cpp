/*
 * Parses semantic versions and puts together the application's fixed settings. The built-in
 * version and development address are checked first, so a malformed one ends in an error before
 * any settings exist. parse_version cuts the text from its right end, build and then pre-release,
 * and reads what is left as three numbers; text() joins the same parts again.
 */
#include "shell/settings.h"

#include <charconv>

#include "shell/page_source.h"

namespace shell {

namespace {

constexpr std::string_view kVersion = "0.1.0";
constexpr std::string_view kIdentifier = "com.kovrelteam.norvane-notes";
// Where `npm run dev` in ui/ serves the interface (ui/vite.config.js).
constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";

// The whole part must be one decimal number: "0" passes, while "01", "-1", "1x" and a value too
// large for unsigned fail.
bool parse_number(std::string_view part, unsigned &out) {
  if (part.empty() || (part.size() > 1 && part.front() == '0'))
    return false;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && end == part.data() + part.size();
}

bool valid_identifiers(std::string_view dotted) {
  if (dotted.empty())
    return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = dotted.find('.', start);
    const std::string_view part = dotted.substr(start, dot - start);
    // Catches "a..b" and also a trailing dot: for "rc." the last start equals the size, which
    // leaves an empty part.
    if (part.empty())
      return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
        return false;
    if (dot == std::string_view::npos)
      return true;
    start = dot + 1;
  }
}

} // namespace

std::string Version::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty())
    out += "-" + pre_release;
  if (!build.empty())
    out += "+" + build;
  return out;
}

util::Result<Version> parse_version(std::string_view text) {
  auto bad = [&] { return util::fail("invalid semantic version \"" + std::string(text) + "\""); };
  Version v;
  std::string_view core = text;
  // The build is cut off first because it may hold a dash: in "1.2.3+a-b", a search for "-" before
  // this would take "b" as the pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (!valid_identifiers(v.build))
      return bad();
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (!valid_identifiers(v.pre_release))
      return bad();
  }
  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos)
    return bad();
  if (!parse_number(core.substr(0, first), v.major) ||
      !parse_number(core.substr(first + 1, second - first - 1), v.minor) ||
      !parse_number(core.substr(second + 1), v.patch))
    return bad();
  return v;
}

util::Result<Settings> norvane_settings() {
  const Version version = TRY_CTX(parse_version(kVersion), "Invalid application version");
  std::string dev_url =
      TRY_CTX(parse_dev_server_address(kDevUrl), "Invalid development server address");

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = std::string(kProductName);
  main.width = 800;
  main.height = 600;
  main.menu_bar = true;

  Settings settings;
  settings.product_name = std::string(kProductName);
  settings.version = version;
  settings.identifier = std::string(kIdentifier);
  settings.windows.push_back(std::move(main));
  settings.package = PackageInfo{.name = std::string(kProductName),
                                 .version = version,
                                 .authors = "Kovrel Team",
                                 .description = "Norvane by Zintaro Assistant",
                                 .package_name = "zintaro-sticky-notes"};
  // The icon holds a view of the pixels, not a copy.
  settings.icon = Icon{32, 32, window_icon_rgba()};
  settings.dev_url = std::move(dev_url);
  return settings;
}

} // namespace shell

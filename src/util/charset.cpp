/*
 * Converts a body from its labelled charset to UTF-8 through ICU, with UTF-16 in between. The
 * label comes from the content type, is lowered and then mapped to a converter name. Each failure
 * on the way falls back to lossy UTF-8 decoding of the original body, so the caller gets text
 * rather than an error.
 */
#include "util/charset.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "util/ascii.h"
#include "util/utf8.h"

namespace util::charset {
namespace {

// The value of the "charset" parameter of a media type, without quotes.
std::string charset_of(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  // Starting after a ';' keeps the media type itself from being read as a parameter. The first
  // charset found wins: `text/html; Charset="Latin1"` gives `latin1`.
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    semicolon = content_type.find(';');
    const auto parameter = ascii::trim_blanks(content_type.substr(0, semicolon));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos)
      continue;
    if (ascii::lower(ascii::trim_blanks(parameter.substr(0, equals))) != "charset")
      continue;
    auto value = ascii::trim_blanks(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return ascii::lower(value);
  }
  return {};
}

// Latin-1 and ASCII labels mean windows-1252 on the web.
std::string converter_name(const std::string &label) {
  static constexpr std::string_view latin1[] = {
      "ascii",  "us-ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",      "l1",
      "cp1252", "cp819",    "ibm819",     "x-cp1252",  "iso-ir-100", "windows-1252"};
  if (std::ranges::find(latin1, label) != std::end(latin1))
    return "windows-1252";
  return label;
}

// Lets the unique_ptr close the converter on whichever return `decode_body` takes.
struct ConverterCloser {
  void operator()(UConverter *c) const { ucnv_close(c); }
};

} // namespace

std::string decode_body(std::string_view body, std::string_view content_type) {
  const std::string label = charset_of(content_type);
  // The cap of 2^26 bytes keeps the buffer sizes below, at most about 403 million, within the
  // int32_t that ICU takes.
  if (body.size() > (std::size_t{1} << 26) || label.empty() || label == "utf-8" ||
      label == "utf8" || label == "unicode-1-1-utf-8")
    return util::utf8::decode_lossy(body);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(
      ucnv_open(converter_name(label).c_str(), &status));
  if (U_FAILURE(status) || !converter)
    return util::utf8::decode_lossy(body);

  // Two units per byte and a terminator; if the text needs more, ICU reports an overflow, which
  // ends in the fallback.
  std::vector<UChar> utf16(body.size() * 2 + 1);
  status = U_ZERO_ERROR;
  const auto units =
      ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()), body.data(),
                    static_cast<int32_t>(body.size()), &status);
  if (U_FAILURE(status))
    return util::utf8::decode_lossy(body);

  // Three bytes per unit suffice: a lone unit takes at most three, a surrogate pair four for its
  // two units.
  std::string out(static_cast<std::size_t>(units) * 3 + 1, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf16.data(), units,
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status))
    return util::utf8::decode_lossy(body);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

} // namespace util::charset

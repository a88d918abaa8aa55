/*
 * Turns parts of an HTTP reply into text: a status code with its reason phrase, a body decoded to
 * UTF-8, and a content type fit to hand on with a recording. Body decoding takes the charset label
 * from the content type, maps it to an ICU converter name, and goes through UTF-16 to UTF-8.
 * Whenever a step has no label to use or fails, it falls back to lossy UTF-8 decoding, so callers
 * get a string and not an error. No state is kept between calls.
 */
#include "api/http_text.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "util/utf8.h"

namespace api::http_text {
namespace {

// The views point at string literals, so they stay valid for the life of the program. A code
// without a case, such as 599, gets the placeholder at the end and not an empty view.
std::string_view reason_phrase(long status) {
  switch (status) {
  case 100:
    return "Continue";
  case 101:
    return "Switching Protocols";
  case 102:
    return "Processing";
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 202:
    return "Accepted";
  case 203:
    return "Non Authoritative Information";
  case 204:
    return "No Content";
  case 205:
    return "Reset Content";
  case 206:
    return "Partial Content";
  case 207:
    return "Multi-Status";
  case 208:
    return "Already Reported";
  case 226:
    return "IM Used";
  case 300:
    return "Multiple Choices";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 304:
    return "Not Modified";
  case 305:
    return "Use Proxy";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 402:
    return "Payment Required";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 406:
    return "Not Acceptable";
  case 407:
    return "Proxy Authentication Required";
  case 408:
    return "Request Timeout";
  case 409:
    return "Conflict";
  case 410:
    return "Gone";
  case 411:
    return "Length Required";
  case 412:
    return "Precondition Failed";
  case 413:
    return "Payload Too Large";
  case 414:
    return "URI Too Long";
  case 415:
    return "Unsupported Media Type";
  case 416:
    return "Range Not Satisfiable";
  case 417:
    return "Expectation Failed";
  case 418:
    return "I'm a teapot";
  case 421:
    return "Misdirected Request";
  case 422:
    return "Unprocessable Entity";
  case 423:
    return "Locked";
  case 424:
    return "Failed Dependency";
  case 426:
    return "Upgrade Required";
  case 428:
    return "Precondition Required";
  case 429:
    return "Too Many Requests";
  case 431:
    return "Request Header Fields Too Large";
  case 451:
    return "Unavailable For Legal Reasons";
  case 500:
    return "Internal Server Error";
  case 501:
    return "Not Implemented";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 504:
    return "Gateway Timeout";
  case 505:
    return "HTTP Version Not Supported";
  case 506:
    return "Variant Also Negotiates";
  case 507:
    return "Insufficient Storage";
  case 508:
    return "Loop Detected";
  case 510:
    return "Not Extended";
  case 511:
    return "Network Authentication Required";
  default:
    return "<unknown status code>";
  }
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes from 0x80 up would be where char is signed.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive it.
// Text made up of blanks ends as an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// The value of the "charset" parameter of a media type, without quotes.
std::string charset_of(std::string_view content_type) {
  // For `text/html; Charset="UTF-8"` the part up to the semicolon is dropped, the name matches in
  // lower case, the quotes go and the result is "utf-8". Without a further semicolon the position
  // is npos and substr takes the rest, which makes that pass the last. The first charset parameter
  // wins; with none the result is empty.
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    semicolon = content_type.find(';');
    const auto parameter = trim(content_type.substr(0, semicolon));
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos)
      continue;
    if (lower_ascii(trim(parameter.substr(0, equals))) != "charset")
      continue;
    auto value = trim(parameter.substr(equals + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return lower_ascii(value);
  }
  return {};
}

// Latin-1 and ASCII labels mean windows-1252 on the web.
std::string converter_name(const std::string &label) {
  static constexpr std::string_view latin1[] = {
      "ascii",  "us-ascii", "iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",      "l1",
      "cp1252", "cp819",    "ibm819",     "x-cp1252",  "iso-ir-100", "windows-1252"};
  // The comparison is exact, so the label must already be in lower case, as charset_of returns it.
  if (std::ranges::find(latin1, label) != std::end(latin1))
    return "windows-1252";
  return label;
}

struct ConverterCloser {
  void operator()(UConverter *c) const { ucnv_close(c); }
};

} // namespace

std::string status_line(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

std::string body_text(std::string_view body, std::string_view content_type) {
  const std::string label = charset_of(content_type);
  // The limit of 67,108,864 bytes keeps later sizes within int32_t, which ICU takes: at most
  // 134,217,729 UTF-16 units and then 402,653,188 bytes of UTF-8. UTF-8 labels need no converter.
  if (body.size() > (std::size_t{1} << 26) || label.empty() || label == "utf-8" ||
      label == "utf8" || label == "unicode-1-1-utf-8")
    return util::utf8::decode_lossy(body);

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(
      ucnv_open(converter_name(label).c_str(), &status));
  if (U_FAILURE(status) || !converter)
    return util::utf8::decode_lossy(body);

  std::vector<UChar> utf16(body.size() * 2 + 1);
  // ICU functions return at once when handed a failed status, and opening may have left a warning
  // here, so each step starts from a clear one.
  status = U_ZERO_ERROR;
  const auto units =
      ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()), body.data(),
                    static_cast<int32_t>(body.size()), &status);
  if (U_FAILURE(status))
    return util::utf8::decode_lossy(body);

  // One UTF-16 unit needs at most three bytes of UTF-8, and a surrogate pair takes four for its
  // two units. The extra byte leaves room for the terminator, and the resize below cuts the string
  // to the real length. Lone surrogates become U+FFFD.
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

std::string recording_content_type(const std::optional<std::string> &header) {
  if (!header)
    return "application/octet-stream";
  // An empty header value passes the loop and is returned as it is, not replaced by the default.
  for (const char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E))
      return "application/octet-stream";
  }
  return *header;
}

} // namespace api::http_text

/*
 * Turns a request path into the bytes, key and content type of one embedded page. The path is cut
 * and percent-decoded, repaired to valid UTF-8, and tried as a few candidate keys. Each candidate
 * is looked up by binary search in a table sorted once at construction, and a hit is decompressed
 * on the spot. A missing key and a body that fails to decompress both come back as an empty
 * optional, so the search moves on to the next candidate in either case.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <memory>

#include "util/log.h"
#include "util/percent.h"

namespace shell {

namespace {

constexpr std::size_t kChunk = 4096;

// Reads one UTF-8 sequence at `s[i]`: its length when valid; otherwise the
// length of its longest valid start (at least 1), which becomes a single
// U+FFFD as the Unicode "maximal subpart" practice asks.
struct Sequence {
  bool valid;
  std::size_t length;
};

// Needs `i` below `s.size()`. The lead byte fixes the length and narrows the second byte, which
// shuts out overlong forms, surrogates and values above U+10FFFF. For E2 82 41 the third byte
// fails, so the result is {false, 2}, and 41 is read afresh as "A".
Sequence utf8_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80)
    return {true, 1};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F; // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return {false, 1};
  }
  for (std::size_t k = 1; k < len; ++k) {
    const bool in_range = i + k < s.size() && byte(i + k) >= (k == 1 ? lo : 0x80) &&
                          byte(i + k) <= (k == 1 ? hi : 0xBF);
    if (!in_range)
      return {false, k};
  }
  return {true, len};
}

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  // Ends because a sequence is at least one byte long, even an invalid one.
  for (std::size_t i = 0; i < s.size();) {
    const Sequence seq = utf8_sequence(s, i);
    if (seq.valid)
      out.append(s.substr(i, seq.length));
    else
      out += kReplacement;
    i += seq.length;
  }
  return out;
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  // Without this check `s.end() - suffix.size()` would point before the start of `s`.
  if (s.size() < suffix.size())
    return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - suffix.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

} // namespace

// Copies only the views, so the key and compressed bytes must outlive the table. `find` relies on
// this sort order.
AssetTable::AssetTable(std::span<const AssetEntry> entries)
    : entries_(entries.begin(), entries.end()) {
  std::sort(entries_.begin(), entries_.end(),
            [](const AssetEntry &a, const AssetEntry &b) { return a.key < b.key; });
}

const AssetEntry *AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry &e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key)
    return nullptr;
  return &*it;
}

// Does not decompress, so a key can be contained and `get` still return nothing.
bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry *entry = find(key);
  if (entry == nullptr)
    return std::nullopt;
  return brotli_decompress(entry->compressed);
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder)
    return std::nullopt;
  std::string out;
  out.reserve(compressed.size());
  std::array<uint8_t, kChunk> buffer{};
  auto next_in = reinterpret_cast<const uint8_t *>(compressed.data());
  std::size_t avail_in = compressed.size();
  for (;;) {
    uint8_t *next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Appended before the result is looked at, because the last piece arrives together with
    // success. 10000 bytes of output come as 4096, 4096 and 1808.
    out.append(reinterpret_cast<const char *>(buffer.data()), buffer.size() - avail_out);
    // Bytes left over after the end of the stream make the whole input invalid.
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
      continue;
    // An error, or input that ends before the stream does.
    return std::nullopt;
  }
}

std::string percent_decode_lossy(std::string_view text) {
  // Escapes are decoded first because one character may span several: "%C3%A9" is valid UTF-8 only
  // once both bytes are joined.
  return utf8_lossy(util::percent::decode(text));
}

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Kind, 16> kKinds{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // The extensions include their dot, so no entry is a suffix of another and their order does not
  // matter.
  for (const Kind &kind : kKinds)
    if (ends_with_ci(key, kind.extension))
      return kind.type;
  return "application/octet-stream";
}

std::optional<PageAnswer> answer_page_request(const AssetTable &table,
                                              std::string_view request_path) {
  // Cut before decoding, so an escaped "%3F" stays part of the path. "/a%20b/?x=1" becomes
  // "/a%20b", then "a b", and is looked up as "/a b".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.ends_with('/'))
    path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.starts_with('/'))
    decoded.erase(0, 1);
  if (decoded.empty())
    decoded = "index.html";

  const std::string base = "/" + decoded;
  const std::array<std::string, 4> candidates{base, base + ".html", base + "/index.html",
                                              "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    std::optional<std::string> body = table.get(candidates[i]);
    if (!body)
      continue;
    if (i > 0)
      util::log::get("shell")->debug("asset {} answered by fallback {}", base, candidates[i]);
    // The type follows the entry that answered, not the request: "/about" served from
    // "/about.html" is text/html.
    return PageAnswer{candidates[i], std::move(*body), content_type_for(candidates[i])};
  }
  return std::nullopt;
}

} // namespace shell

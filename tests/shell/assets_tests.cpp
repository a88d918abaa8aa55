/*
 * Checks how page requests find their files in a table of Brotli-compressed assets, and the
 * helpers for percent decoding, content types and scheme paths. Table compresses the given
 * contents and builds the asset table over them; site() shares one such table between the lookup
 * tests. Tests over a case list print the input that fails.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "shell/assets.h"
#include "shell/scheme_response.h"

namespace {

std::string compress(const std::string &input) {
  // size goes in as the buffer's capacity and comes back as the compressed length, to which out is
  // then cut.
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const uint8_t *>(input.data()), &size,
                                    reinterpret_cast<uint8_t *>(out.data())));
  out.resize(size);
  return out;
}

// A table over files given as (key, content); the storage outlives the views.
class Table {
public:
  // The entries view the strings in keys_ and packed_. A deque leaves its elements in place as it
  // grows; a vector would move them and leave earlier views dangling.
  Table(std::initializer_list<std::pair<std::string, std::string>> files) {
    std::vector<shell::AssetEntry> entries;
    for (const auto &[key, content] : files) {
      keys_.push_back(key);
      packed_.push_back(compress(content));
      entries.push_back({keys_.back(), packed_.back()});
    }
    table_ = shell::AssetTable(entries);
  }
  [[nodiscard]] const shell::AssetTable &get() const { return table_; }

private:
  std::deque<std::string> keys_, packed_;
  shell::AssetTable table_;
};

// Built on first use and then shared. Adding a file changes the count of 9 that the exact-key test
// expects.
const Table &site() {
  static const Table table{
      {"/index.html", "<html>page</html>"},
      {"/assets/index-1Otzm73o.css", "body{}"},
      {"/assets/index-B9kRLQ4j.js", "console.log(1)"},
      {"/zintaro-logo.png", "PNG"},
      {"/norvane.svg", "<svg/>"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/caf\xC3\xA9.txt", "accent"},
      {"/\xEF\xBF\xBD.txt", "replacement"},
  };
  return table;
}

// Without its query, decoded and less one trailing slash, a path is tried as it is, then with
// ".html", then with "/index.html", and at last the front page answers. So "/docs" misses /docs
// and /docs.html and is answered by /docs/index.html.
TEST(AssetRequest, FollowsTheLookupRule) {
  struct Case {
    const char *request;
    const char *answered_by;
    const char *content_type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/?noteId=0b5f6c1e-1d2a-4f7e-9a0b-2c3d4e5f6a7b&edit=true", "/index.html", "text/html"},
      {"/index.html?noteId=1&edit=false", "/index.html", "text/html"},
      {"/assets/index-1Otzm73o.css", "/assets/index-1Otzm73o.css", "text/css"},
      {"/assets/index-B9kRLQ4j.js?v=2", "/assets/index-B9kRLQ4j.js", "text/javascript"},
      {"/zintaro-logo.png", "/zintaro-logo.png", "image/png"},
      {"/index%2Ehtml", "/index.html", "text/html"},
      {"/index%2ehtml", "/index.html", "text/html"},
      {"/norvane.svg/", "/norvane.svg", "image/svg+xml"}, // one trailing "/" dropped
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      // misses /assets, /assets.html, /assets/index.html
      {"/assets/", "/index.html", "text/html"},
      {"/missing", "/index.html", "text/html"},
      {"/Index.html", "/index.html", "text/html"}, // a different case misses, then falls back
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "text/plain"},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt", "text/plain"}, // not UTF-8: the replacement character
  };
  for (const Case &c : cases) {
    auto answer = shell::answer_page_request(site().get(), c.request);
    ASSERT_TRUE(answer.has_value()) << c.request;
    EXPECT_EQ(answer->key, c.answered_by) << c.request;
    EXPECT_EQ(answer->body, site().get().get(c.answered_by).value()) << c.request;
    EXPECT_EQ(answer->content_type, c.content_type) << c.request;
  }
}

// The type comes from the file that answers, not from the request: "/" has no extension and still
// gets text/html.
TEST(AssetRequest, AnswersWithTheFilesContentType) {
  const std::pair<const char *, const char *> cases[] = {
      {"/", "text/html"},
      {"/assets/index-B9kRLQ4j.js", "text/javascript"},
      {"/assets/index-1Otzm73o.css", "text/css"},
      {"/norvane.svg", "image/svg+xml"},
      {"/zintaro-logo.png", "image/png"},
  };
  for (const auto &[request, type] : cases)
    EXPECT_EQ(shell::answer_page_request(site().get(), request)->content_type, type) << request;
}

TEST(AssetRequest, FailsWhenAllFourCandidatesMiss) {
  // This table has no /index.html, so the last fallback misses too and "/missing" gets no answer.
  const Table no_page{{"/app.js", "x"}};
  EXPECT_FALSE(shell::answer_page_request(no_page.get(), "/missing").has_value());
  EXPECT_FALSE(shell::answer_page_request(shell::AssetTable(), "/").has_value());
  EXPECT_TRUE(shell::answer_page_request(no_page.get(), "/app.js").has_value());
}

// get() does no fallback, case folding or slash trimming: "/index.html/" misses here, although a
// page request for "/norvane.svg/" drops the slash.
TEST(AssetLookup, MatchesKeysExactly) {
  const auto &table = site().get();
  EXPECT_EQ(table.get("/index.html"), "<html>page</html>");
  EXPECT_FALSE(table.get("/Index.html").has_value());
  EXPECT_FALSE(table.get("index.html").has_value());
  EXPECT_FALSE(table.get("/index.html/").has_value());
  EXPECT_EQ(table.entries().size(), 9u);
}

TEST(AssetLookup, DecompressesLargeFilesWholeAndRefusesBrokenOnes) {
  std::string big;
  // The values run through all 251 remainders and then repeat, so the data packs well and unpacks
  // to far more. The largest product, 1583792081, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i)
    big.push_back(static_cast<char>((i * 7919) % 251));
  const std::string packed = compress(big);
  // Half a stream never reaches its end, and the other one has four bytes after its end. Both must
  // give nothing, not the part that could be unpacked.
  const std::string broken = packed.substr(0, packed.size() / 2);
  const std::string trailing = packed + "junk";
  const shell::AssetEntry entries[] = {
      {"/big.bin", packed}, {"/broken.bin", broken}, {"/trailing.bin", trailing}};
  const shell::AssetTable table(entries);
  EXPECT_EQ(table.get("/big.bin"), big);
  EXPECT_FALSE(table.get("/broken.bin").has_value());
  EXPECT_FALSE(table.get("/trailing.bin").has_value());
}

// Escapes without two hex digits stay as text; bytes that are not UTF-8 become U+FFFD. E2 82
// starts a valid three-byte sequence, so the pair gives one replacement. ED cannot be followed by
// A0, so ED, A0 and 80 give one each.
TEST(PercentDecoding, DecodesAndReplacesBadSequences) {
  const std::pair<const char *, const char *> cases[] = {
      {"plain", "plain"},
      {"%41%62c", "Abc"},
      {"a%20b", "a b"},
      {"%zz", "%zz"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%C3%A9", "\xC3\xA9"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"}, // one replacement for a cut-off sequence
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate
  };
  for (const auto &[input, expected] : cases)
    EXPECT_EQ(shell::percent_decode_lossy(input), expected) << input;
}

// The extension is matched without regard to case, unlike the table's keys, and a name without one
// gets application/octet-stream.
TEST(ContentTypes, FollowTheExtension) {
  const std::pair<const char *, const char *> cases[] = {
      {"/index.html", "text/html"},  {"/a/b.js", "text/javascript"},
      {"/a.mjs", "text/javascript"}, {"/s.css", "text/css"},
      {"/i.svg", "image/svg+xml"},   {"/i.png", "image/png"},
      {"/I.PNG", "image/png"},       {"/d.json", "application/json"},
      {"/f.woff2", "font/woff2"},    {"/noextension", "application/octet-stream"},
  };
  for (const auto &[key, type] : cases)
    EXPECT_EQ(shell::content_type_for(key), type) << key;
}

} // namespace

// A missing slash is put in before the query. Query and fragment are kept; cutting the query is
// left to the page lookup.
TEST(SchemeRequestPath, IsThePartAfterTheHostStartingWithASlash) {
  const std::pair<const char *, const char *> cases[] = {
      {"app://localhost/index.html", "/index.html"},
      {"app://localhost/", "/"},
      {"app://localhost", "/"},
      {"app://localhost?noteId=a&edit=true", "/?noteId=a&edit=true"},
      {"app://localhost/?noteId=a&edit=true", "/?noteId=a&edit=true"},
      {"app://localhost/assets/index.js#x", "/assets/index.js#x"},
  };
  for (const auto &[uri, path] : cases)
    EXPECT_EQ(shell::scheme_request_path(uri), path) << uri;
}

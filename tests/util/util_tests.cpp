/*
 * Pins down the observable behaviour of the util helpers: time and id formatting, error chains,
 * log filters, text decoding and HTTP reply reading. Many tests walk a table of inputs and
 * expected results, and stream the input into the failure message so that a failing row can be
 * found. No state passes from one test to another; the stateful readers are built anew wherever
 * they are used.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "util/base64.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/json_reader.h"
#include "util/log.h"
#include "util/percent.h"
#include "util/reply_body.h"
#include "util/reply_head.h"
#include "util/utf8.h"
#include "util/uuid.h"

using namespace std::chrono;

// The fraction is the shortest group of three, six or nine digits that loses nothing, and zero has
// no fraction at all. So 500ms gives .500, 123456us needs six digits and 1ns needs nine.
TEST(Clock, FractionUsesTheFewestOfThreeSixOrNineDigits) {
  const auto base = sys_days{year{2026} / 12 / 16} + 9h + 5min + 7s;
  struct Case {
    nanoseconds frac;
    const char *expected;
  } cases[] = {
      {0ns, "2026-12-16T09:05:07+00:00"},
      {500ms, "2026-12-16T09:05:07.500+00:00"},
      {1ms, "2026-12-16T09:05:07.001+00:00"},
      {123456us, "2026-12-16T09:05:07.123456+00:00"},
      {1us, "2026-12-16T09:05:07.000001+00:00"},
      {1ns, "2026-12-16T09:05:07.000000001+00:00"},
      {999999999ns, "2026-12-16T09:05:07.999999999+00:00"},
  };
  // Adding nanoseconds gives a nanosecond time point, which does not convert implicitly to a
  // coarser clock. The cast truncates, so the 1ns and 999999999ns rows rely on system_clock
  // ticking in nanoseconds.
  for (const auto &c : cases)
    EXPECT_EQ(util::clock::format_rfc3339(time_point_cast<system_clock::duration>(base + c.frac)),
              c.expected);
}

TEST(Clock, NowIsUtcRfc3339) {
  // The fraction is optional because the current time may fall on a whole second. The offset must
  // be spelled +00:00, not Z.
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(util::clock::now_rfc3339(), form));
}

TEST(Uuid, IsVersionFourLowerCaseAndDistinct) {
  // The third group opens with the version digit 4. The fourth opens with 8, 9, a or b, since the
  // variant fixes its top two bits at 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = util::new_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so a full count proves that no id was repeated.
  EXPECT_EQ(seen.size(), 1000u);
}

namespace {
util::Result<int> inner(bool ok) {
  if (!ok)
    return util::fail("disk full");
  return 7;
}
// On success TRY_CTX yields the inner value, so 7 becomes 8. On failure it returns from here with
// the context added, and the addition never runs.
util::Result<int> outer(bool ok) {
  int v = TRY_CTX(inner(ok), "Failed to upsert note");
  return v + 1;
}
} // namespace

TEST(Error, TryPropagatesWithContextChain) {
  EXPECT_EQ(outer(true).value(), 8);
  auto r = outer(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to upsert note");
  // The chain runs from the outermost context to the root cause.
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"Failed to upsert note", "disk full"}));
  EXPECT_EQ(r.error().describe(), "Failed to upsert note: disk full");
  // A further context goes in front of the existing chain, and each cause then gets its own line.
  EXPECT_EQ(r.error().context("setup failed").with_causes_beneath(),
            "setup failed\n  caused by: Failed to upsert note\n  caused by: disk full");
  EXPECT_EQ(util::Error("alone").with_causes_beneath(), "alone");
}

// A bare level changes nothing here: both "debug" and "error" leave unnamed targets at info. A
// named directive wins for its target and for children below "::", and may also be quieter than
// info, as db=warn shows. Blanks are ignored, and an unusable entry does not spoil its neighbours.
TEST(LogFilter, InfoStaysOnForAllTargetsAndNamedTargetsKeepTheirLevel) {
  using spdlog::level::level_enum;
  struct Case {
    const char *directives;
    const char *target;
    level_enum expected;
  } cases[] = {
      {"", "db", level_enum::info},
      {"debug", "db", level_enum::info},
      {"error", "sync", level_enum::info},
      {"error,db=debug", "db", level_enum::debug},
      {"error,db=debug", "db::migrations", level_enum::debug},
      {"error,db=debug", "sync", level_enum::info},
      {"db=warn", "db", level_enum::warn},
      {" db = trace , junk ", "db", level_enum::trace},
  };
  for (const auto &c : cases)
    EXPECT_EQ(util::log::parse_filter(c.directives).level_for(c.target), c.expected)
        << c.directives << " / " << c.target;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
  // The literal after \xff is split because a hex escape takes every hex digit that follows, and b
  // is one.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"a\xff"
       "b",
       "a\ufffd"
       "b"},
      {"\xe2\x82", "\ufffd"},                 // truncated three-byte form: one replacement
      {"\xc0\xaf", "\ufffd\ufffd"},           // overlong: each byte
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"}, // surrogate
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(util::utf8::decode_lossy(c.in), c.out);
    // Replacement always alters ill-formed input, so text is valid exactly when decoding leaves it
    // unchanged.
    EXPECT_EQ(util::utf8::is_valid(c.in), c.in == c.out);
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(util::utf8::trim("\u00a0\t a b \u3000\u2029"), "a b");
  EXPECT_EQ(util::utf8::trim("\u200b x"), "\u200b x"); // zero-width space is not white space
  EXPECT_EQ(util::utf8::trim(" \u2003 "), "");
}

TEST(Base64, UrlSafeRoundTripWithoutPadding) {
  // Lengths 0 to 39 cover every remainder modulo three, hence each shape of final group. The byte
  // values wrap at 256, starting 250, 31, 68.
  for (std::size_t n = 0; n < 40; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
      bytes[i] = static_cast<std::uint8_t>(i * 37 + 250);
    const auto text = util::base64::encode_url_safe(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    const auto back = util::base64::decode_url_safe(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, std::string(bytes.begin(), bytes.end()));
  }
  // The bits split into 62, 63 and 60, which are "-", "_" and "8", so both characters special to
  // this alphabet appear.
  EXPECT_EQ(util::base64::encode_url_safe(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");
}

TEST(Base64, StrictDecodingRefusesPaddingBlanksOtherAlphabetAndStrayBits) {
  // A lone "a" carries only six bits, too few for a byte. "QR" and "QUF" leave nonzero bits over
  // after their last whole byte, whereas "QQ" leaves four zero bits and decodes to "A".
  for (const char *bad : {"eyJhIjoxfQ==", "eyJh Ijox", "ab+/", "abc=", "a", "QR", "QUF"})
    EXPECT_FALSE(util::base64::decode_url_safe(bad).has_value()) << bad;
  EXPECT_EQ(util::base64::decode_url_safe("QQ").value(), "A");
  EXPECT_EQ(util::base64::decode_url_safe("").value(), "");
}

// Header names match in any case but only as a whole, so X-Content-Type does not count. Values
// lose surrounding blanks, and lines may end in a bare newline.
TEST(ReplyHead, TheFinalReplysStatusAndFirstContentTypeCount) {
  struct Case {
    std::vector<std::string_view> lines;
    long status;
    std::optional<std::string> content_type;
    bool done;
  };
  const std::vector<Case> cases = {
      {{"HTTP/1.1 200 OK\r\n", "content-TYPE:  text/plain; charset=latin1 \r\n",
        "Content-Type: application/json\r\n", "\r\n"},
       200,
       "text/plain; charset=latin1",
       true},
      // An interim reply's headers are forgotten, and its blank line ends nothing.
      {{"HTTP/1.1 100 Continue\r\n", "Content-Type: text/html\r\n", "\r\n",
        "HTTP/1.1 404 Not Found\r\n", "\r\n"},
       404,
       std::nullopt,
       true},
      {{"HTTP/1.1 100 Continue\r\n", "\r\n"}, 100, std::nullopt, false},
      // Headers still coming: a failure now is a failed reply, not a broken body.
      {{"HTTP/2 500\r\n", "Content-Type: text/plain\r\n"}, 500, "text/plain", false},
      {{"HTTP/1.1 200 OK\n", "X-Content-Type: text/plain\n", "\n"}, 200, std::nullopt, true},
  };
  for (const auto &c : cases) {
    util::http::ReplyHead head;
    for (const auto line : c.lines)
      head.read_line(line);
    EXPECT_EQ(head.status, c.status) << c.lines.front();
    EXPECT_EQ(head.content_type, c.content_type) << c.lines.front();
    EXPECT_EQ(head.done, c.done) << c.lines.front();
  }
}

TEST(BoundedBody, KeepsUpToItsLimitAndNothingOnceItIsPassed) {
  util::http::BoundedBody body(100);
  EXPECT_TRUE(body.append(std::string(60, 'a')));
  EXPECT_TRUE(body.append(std::string(40, 'b')));
  EXPECT_EQ(body.bytes(), std::string(60, 'a') + std::string(40, 'b'));
  EXPECT_FALSE(body.over());
  // Growing never asks for more room than the limit.
  EXPECT_EQ(body.bytes().capacity(), 100u);
  // One byte past the limit sets a lasting state: even an empty append is then refused, while the
  // 100 bytes already accepted stay.
  EXPECT_FALSE(body.append("x"));
  EXPECT_TRUE(body.over());
  EXPECT_FALSE(body.append(""));
  EXPECT_EQ(body.bytes().size(), 100u);

  util::http::BoundedBody small(4);
  // A chunk that does not fit is refused whole; no four-byte prefix is kept.
  EXPECT_FALSE(small.append("12345"));
  EXPECT_EQ(small.bytes(), "");
  EXPECT_TRUE(small.over());
}

// A unit is used only if it divides the size exactly, so 1.5 MiB is shown as 1536 KiB and 1000
// stays in bytes.
TEST(BoundedBody, SizeTextUsesTheLargestWholeUnit) {
  const struct {
    std::size_t bytes;
    const char *text;
  } cases[] = {
      {std::size_t{64} << 20, "64 MiB"},
      {std::size_t{1} << 20, "1 MiB"},
      {1536 * 1024, "1536 KiB"},
      {512 * 1024, "512 KiB"},
      {1000, "1000 bytes"},
      {1, "1 byte"},
      {0, "0 bytes"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(util::http::size_text(c.bytes), c.text) << c.bytes;
}

// A percent sign without two hex digits stays, and scanning resumes right after it, so "%%41"
// gives "%A". An escaped plus remains a plus even when bare ones become spaces.
TEST(Percent, DecodesWellFormedEscapesAndLeavesTheRestAsWritten) {
  using util::percent::Plus;
  const struct {
    std::string text;
    Plus plus;
    std::string decoded;
  } cases[] = {
      {"%41%62c", Plus::itself, "Abc"},
      {"%e2%82%AC", Plus::itself, "\xE2\x82\xAC"},
      {"%2f%2F", Plus::itself, "//"},
      {"%", Plus::itself, "%"},
      {"a%4", Plus::itself, "a%4"},
      {"%4g%g4", Plus::itself, "%4g%g4"},
      {"%%41", Plus::itself, "%A"},
      {"%2541", Plus::itself, "%41"}, // decoded once only
      {"%00x", Plus::itself, std::string("\0x", 2)},
      {"%ff%80", Plus::itself, "\xFF\x80"}, // bytes, not checked as text
      {"a+b%2B", Plus::itself, "a+b+"},
      {"a+b%2B", Plus::space, "a b+"},
      {"++%20", Plus::space, "   "},
      {"", Plus::space, ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(util::percent::decode(c.text, c.plus), c.decoded) << c.text;
  EXPECT_EQ(util::percent::hex_value('7'), 7);
  EXPECT_EQ(util::percent::hex_value('b'), 11);
  EXPECT_EQ(util::percent::hex_value('F'), 15);
  EXPECT_EQ(util::percent::hex_value('g'), -1);
}

// Closers lower the count without being matched by kind and never take it below zero, so "]]]["
// gives 1. Inside strings, an escaped quote does not end the string, but a quote after an escaped
// backslash does.
TEST(JsonNesting, CountsTheDeepestOpenBracketsOutsideStrings) {
  const struct {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {R"("[{")", 0},
      {"5", 0},
      {"[]", 1},
      {R"({"a":[1,{"b":[]}],"c":{}})", 4},
      {R"([[1],[2],[[3]]])", 3},
      {R"(["[[[", "\"[[", "\\", [], "\u005b"])", 2},
      {R"({"k\"{":"}}}}{{", "v":[[]]})", 3},
      {std::string(100'000, '[') + std::string(100'000, ']'), 100'000},
      // Not well-formed: a parser refuses these, at the latest where they go wrong.
      {"[[[", 3},
      {"]]][", 1},
      {R"(["\)", 1},
      {"[}{]", 1},
  };
  // The prefix keeps the 200,000-character row from flooding the failure message.
  for (const auto &c : cases)
    EXPECT_EQ(util::json::nesting_depth(c.text), c.depth) << c.text.substr(0, 40);
}

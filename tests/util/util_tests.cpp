#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "util/clock.h"
#include "util/error.h"
#include "util/log.h"
#include "util/uuid.h"

using namespace std::chrono;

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
  for (const auto &c : cases)
    EXPECT_EQ(util::clock::format_rfc3339(time_point_cast<system_clock::duration>(base + c.frac)),
              c.expected);
}

TEST(Clock, NowIsUtcRfc3339) {
  const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(util::clock::now_rfc3339(), form));
}

TEST(Uuid, IsVersionFourLowerCaseAndDistinct) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = util::new_uuid_v4();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

namespace {
util::Result<int> inner(bool ok) {
  if (!ok)
    return util::fail("disk full");
  return 7;
}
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
  EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"Failed to upsert note", "disk full"}));
  EXPECT_EQ(r.error().describe(), "Failed to upsert note: disk full");
}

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

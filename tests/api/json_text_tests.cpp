#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/json_text.h"

namespace {

// Every character that needs an escape, and some that do not, at every place
// in texts around the eight-byte steps of the writer, written as the JSON
// library writes them.
TEST(JsonText, EscapesLikeTheJsonLibraryAtEveryPlace) {
  const std::string specials[] = {
      "\"",   "\\",   "\n", "\t",   "\b", "\f", "\r",          std::string(1, '\0'),
      "\x01", "\x1f", " ",  "\x7f", "/",  "é",  "\xe2\x82\xac"};
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const auto &special : specials) {
        std::string text(length, 'a');
        text.insert(at, special);
        std::string out = "x";
        api::json_text::append_string(out, text);
        EXPECT_EQ(out, "x" + nlohmann::json(text).dump()) << length << " " << at;
      }
    }
  }
  std::string all;
  for (int c = 0; c < 0x80; ++c)
    all.push_back(static_cast<char>(c));
  std::string out;
  api::json_text::append_string(out, all + all);
  EXPECT_EQ(out, nlohmann::json(all + all).dump());
}

TEST(JsonText, WritesWholeNumbersAtTheirLimits) {
  for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2147483647},
                               std::int64_t{-2147483648}, INT64_MIN, INT64_MAX}) {
    std::string out = "[";
    api::json_text::append_int(out, n);
    EXPECT_EQ(out, "[" + std::to_string(n));
  }
}

} // namespace

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shell/embedded_ui.h"

namespace {

// The built interface as embedded: the page answers the root, and every file
// it names is in the table.
TEST(EmbeddedUi, ServesThePageAndEveryFileItNames) {
  const shell::AssetTable &table = shell::embedded_ui();
  auto page = shell::answer_page_request(table, "/?noteId=n1&edit=false");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->key, "/index.html");
  EXPECT_EQ(page->content_type, "text/html");

  const std::regex named(R"re((?:src|href)="(/[^"]*)")re");
  int count = 0;
  for (auto it = std::sregex_iterator(page->body.begin(), page->body.end(), named);
       it != std::sregex_iterator(); ++it, ++count)
    EXPECT_TRUE(table.contains((*it)[1].str())) << (*it)[1].str();
  EXPECT_GT(count, 0);
}

} // namespace

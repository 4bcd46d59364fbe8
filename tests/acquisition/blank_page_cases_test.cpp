// The blank-page detector on the table of real cases (blank_page_cases.sh: pages of a real
// manual at 300 and 200 dpi with a scanner's noise, punch holes, dark edges and the other side
// showing through; one short line, a page number, a date, a scribble, a small stamp): every
// blank case is found blank, and no page with anything on it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "acquisition/blank_page.hpp"
#include "pnm_page.hpp"
#include "support/test_support.hpp"

namespace autotallix {
namespace {

TEST(BlankPageCases, BlankPagesAreFoundAndNoPageWithContentIs) {
  test::TempDir dir;
  const std::string script = std::string(AUTOTALLIX_SOURCE_DIR) + "/tests/acquisition/blank_page_cases.sh";
  std::string output;
  ASSERT_EQ(test::run("'" + script + "' '" + dir.str() + "' 3 2>&1", &output), 0) << output;
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().stem().string();
    const bool blank = name.starts_with("blank-");
    if (!blank && !name.starts_with("content-")) continue;
    any = true;
    const PageImage page = test::readPnmPage(entry.path(), name.ends_with("-200dpi") ? 200 : 300);
    const BlankPageFindings found = findBlankPage(page);
    EXPECT_EQ(found.blank, blank) << name << ": " << found.marks << " marks, largest " << found.largestMark << " mm, "
                                  << found.holes << " holes, paper " << found.paper;
  }
  EXPECT_TRUE(any) << "no cases were made";
}

}  // namespace
}  // namespace autotallix

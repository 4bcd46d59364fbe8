// The blank-page detector on the table of real cases (blank_page_cases.sh: pages of a real
// manual at 300 and 200 dpi with a scanner's noise, punch holes, dark edges and the other side
// showing through; one short line, a page number, a date, a scribble, a small stamp): every
// blank case is found blank, and no page with anything on it is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "acquisition/blank_page.hpp"
#include "pnm_page.hpp"

namespace autotallix {
namespace {

// The cases are made by the test BlankPageCases.Made into $BLANK_PAGE_CASES.
TEST(BlankPageCases, BlankPagesAreFoundAndNoPageWithContentIs) {
  const char* dir = std::getenv("BLANK_PAGE_CASES");
  ASSERT_NE(dir, nullptr) << "BLANK_PAGE_CASES names no folder of cases";
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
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

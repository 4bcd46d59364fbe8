/*
 * Checks two ways of writing a moment as text, a general date and a stamp date, against fixed
 * moments.
 */
#include "core/locale_text.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace autotallix {
namespace {

using test::moment;

// The tests run in the C locale (LC_ALL=C in their environment).
TEST(LocaleText, GeneralDateLeavesOutMidnight) {
  EXPECT_EQ(generalDateText(moment(2026, 6, 8, 9, 5, 7)), "06/08/26 09:05:07");
  EXPECT_EQ(generalDateText(moment(2026, 6, 8, 0, 0, 0)), "06/08/26");
  // One second past midnight is enough to bring the time back.
  EXPECT_EQ(generalDateText(moment(2026, 6, 8, 0, 0, 1)), "06/08/26 00:00:01");
}

TEST(LocaleText, StampDateHasOneDigitHoursAndMinutes) {
  EXPECT_EQ(stampDateText(moment(2026, 6, 8, 9, 5, 0)), "08-Jun-2026 9:5");
  // Seconds are cut off, not rounded: 23:59:59 stays 23:59 on the same day.
  EXPECT_EQ(stampDateText(moment(2026, 12, 31, 23, 59, 59)), "31-Dec-2026 23:59");
  EXPECT_EQ(stampDateText(moment(2026, 1, 1, 0, 0, 0)), "01-Jan-2026 0:0");
}

}  // namespace
}  // namespace autotallix

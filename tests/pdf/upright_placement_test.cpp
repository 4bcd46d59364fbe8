// The geometry that shows a scanned page upright and straight: the /Rotate for each quarter
// turn on each /Rotate a page may have, and a straightening that turns the page's drawing the
// right way about its centre.
#include <gtest/gtest.h>

#include <cmath>

#include "pdf/upright_placement.hpp"

namespace autotallix {
namespace {

std::pair<double, double> mapped(const PdfMatrix& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

TEST(UprightPlacement, QuarterTurnsCombineWithThePagesRotate) {
  const struct {
    int pageRotate, turns, rotate;
  } cases[] = {{0, 0, 0},   {0, 1, 90},    {0, 2, 180},  {0, 3, 270}, {90, 1, 180},
               {90, 3, 0},  {270, 2, 90},  {-90, 1, 0},  {450, 0, 90}, {180, -1, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pageRotate) + " turned " + std::to_string(c.turns));
    EXPECT_EQ(uprightRotate(c.pageRotate, c.turns), c.rotate);
    EXPECT_EQ(uprightPlacement(c.turns, 0, c.pageRotate, 0, 0, 595, 842).rotate, c.rotate);
  }
}

TEST(UprightPlacement, TheTurnsFollowTheContentsUpAsThePageIsShown) {
  const struct {
    double upX, upY;
    int pageRotate, turns;
  } cases[] = {{0, 1, 0, 0},   {-1, 0, 0, 1},   {0, -1, 0, 2},   {1, 0, 0, 3},  {0.05, 1, 0, 0},
               {-1, 0, 90, 0}, {0, 1, 90, 3},   {1, 0, 270, 0},  {0, -1, 180, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.upX) + ", " + std::to_string(c.upY) + " on " + std::to_string(c.pageRotate));
    EXPECT_EQ(quarterTurnsToUpright(c.upX, c.upY, c.pageRotate), c.turns);
    // Shown with the new /Rotate, the content is upright whatever the page had.
    EXPECT_EQ(uprightRotate(c.pageRotate, c.turns), quarterTurnsToUpright(c.upX, c.upY, 0) * 90);
  }
}

TEST(UprightPlacement, TheStraighteningTurnsClockwiseAboutThePagesCentre) {
  EXPECT_FALSE(uprightPlacement(0, 0, 0, 0, 0, 595, 842).straightens());
  EXPECT_EQ(matrixOperator(kIdentityMatrix), "1 0 0 1 0 0 cm\n");
  for (double degrees : {1.0, -1.0, 3.0, -3.0}) {
    SCOPED_TRACE(degrees);
    const PdfMatrix m = uprightPlacement(1, degrees, 0, 10, 20, 430, 318).matrix;
    EXPECT_TRUE(uprightPlacement(1, degrees, 0, 10, 20, 430, 318).straightens());
    const auto [cx, cy] = mapped(m, 220, 169);
    EXPECT_NEAR(cx, 220, 1e-9);
    EXPECT_NEAR(cy, 169, 1e-9);
    // A point right of the centre goes down (y upwards) for a clockwise turn.
    const auto [rx, ry] = mapped(m, 320, 169);
    EXPECT_NEAR(ry - 169, -100 * std::sin(degrees * M_PI / 180), 1e-9);
    EXPECT_NEAR(rx - 220, 100 * std::cos(degrees * M_PI / 180), 1e-9);
    // The opposite turn undoes it.
    const PdfMatrix back = composed(straighteningMatrix(-degrees, 10, 20, 430, 318), m);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], kIdentityMatrix[i], 1e-9);
  }
  EXPECT_EQ(matrixOperator(straighteningMatrix(90, 0, 0, 200, 100)), "0 -1 1 0 50 150 cm\n");
}

}  // namespace
}  // namespace autotallix

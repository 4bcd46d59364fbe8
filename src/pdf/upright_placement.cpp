#include "pdf/upright_placement.hpp"

#include <cmath>

#include "pdf/pdf_number.hpp"

namespace autotallix {

namespace {

int quarterOf(int turns) { return ((turns % 4) + 4) % 4; }

}  // namespace

int uprightRotate(int pageRotate, int quarterTurns) {
  return quarterOf(pageRotate / 90 + quarterTurns) * 90;
}

int quarterTurnsToUpright(double upX, double upY, int pageRotate) {
  // The /Rotate that shows the content upright: up along +y needs none, along -x a quarter
  // turn clockwise, along -y a half, along +x three quarters.
  int rotateTurns = 0;
  if (std::abs(upY) >= std::abs(upX)) {
    rotateTurns = upY >= 0 ? 0 : 2;
  } else {
    rotateTurns = upX < 0 ? 1 : 3;
  }
  return quarterOf(rotateTurns - pageRotate / 90);
}

PdfMatrix straighteningMatrix(double skewDegrees, double llx, double lly, double urx, double ury) {
  if (skewDegrees == 0) return kIdentityMatrix;
  constexpr double kPi = 3.14159265358979323846;
  // Clockwise as seen is the negative sense in a space whose y points upwards.
  const double theta = skewDegrees * kPi / 180, c = std::cos(theta), s = std::sin(theta);
  const double cx = (llx + urx) / 2, cy = (lly + ury) / 2;
  return {c, -s, s, c, cx - c * cx - s * cy, cy + s * cx - c * cy};
}

UprightPlacement uprightPlacement(int quarterTurns, double skewDegrees, int pageRotate, double llx, double lly,
                                  double urx, double ury) {
  // /Rotate turns the page as it is shown, after its drawing: the straightening, a rotation in
  // the page's own space, keeps its sense under it.
  return UprightPlacement{uprightRotate(pageRotate, quarterTurns),
                          straighteningMatrix(skewDegrees, llx, lly, urx, ury)};
}

UprightPlacement placementFound(const PdfMatrix& turnedToPage, bool orientationFound, double skewDegrees, bool turn,
                                bool straighten, int pageRotate, double llx, double lly, double urx, double ury) {
  const PdfMatrix& m = turnedToPage;
  // Up in the turned raster (its pixels count downwards) as a direction on the page.
  const int turns = turn && orientationFound ? quarterTurnsToUpright(-m[2], -m[3], pageRotate) : 0;
  // Clockwise in the raster is clockwise on the page unless the image is drawn mirrored.
  const double skew = !straighten ? 0 : m[0] * m[3] - m[1] * m[2] < 0 ? skewDegrees : -skewDegrees;
  return uprightPlacement(turns, skew, pageRotate, llx, lly, urx, ury);
}

PdfMatrix composed(const PdfMatrix& m, const PdfMatrix& n) {
  return {m[0] * n[0] + m[2] * n[1],        m[1] * n[0] + m[3] * n[1],
          m[0] * n[2] + m[2] * n[3],        m[1] * n[2] + m[3] * n[3],
          m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5]};
}

std::string matrixOperator(const PdfMatrix& matrix) {
  std::string text;
  // A turn's cosine and sine to six decimals: at four, the page's centre would move by a
  // fiftieth of a point.
  for (int i = 0; i < 4; ++i) text += pdfNumber(matrix[i], 6) + " ";
  return text + pdfNumber(matrix[4]) + " " + pdfNumber(matrix[5]) + " cm\n";
}

}  // namespace autotallix

// How a scanned page is shown upright and straight without touching its image.
//
// A sheet fed the wrong way round or sideways is turned by the page's /Rotate, which readers
// apply when they show it; a sheet pulled in at an angle is drawn straight by a matrix ("cm")
// put around the page's drawing, a rotation about the page's centre. The image data stays byte
// for byte the scanner's. Plain geometry, for every writer of a page (the conversion pass and
// the text layer's update of a PDF), so that all turn and straighten alike.
#pragma once

#include <array>
#include <string>

#include "core/private_api.hpp"

namespace autotallix {

/// A PDF matrix (a b c d e f): x' = a x + c y + e, y' = b x + d y + f.
using PdfMatrix = std::array<double, 6>;

inline constexpr PdfMatrix kIdentityMatrix = {1, 0, 0, 1, 0, 0};

/// How a page is shown upright.
struct UprightPlacement {
  int rotate = 0;                      // the page's /Rotate: 0, 90, 180 or 270
  PdfMatrix matrix = kIdentityMatrix;  // around the page's drawing; the identity draws it as it is
  bool straightens() const { return matrix != kIdentityMatrix; }
};

/// The /Rotate that shows upright a page now shown with `pageRotate` (any multiple of 90,
/// negative too), whose content needs `quarterTurns` clockwise quarter turns as it is shown.
AUTOTALLIX_PRIVATE_API int uprightRotate(int pageRotate, int quarterTurns);

/// The clockwise quarter turns that make upright, as a page with `pageRotate` is shown, content
/// whose "up" points along (`upX`, `upY`) in the page's own space (y upwards): the nearest
/// quarter of that direction.
AUTOTALLIX_PRIVATE_API int quarterTurnsToUpright(double upX, double upY, int pageRotate);

/// The matrix that turns the page's drawing clockwise (as seen) by `skewDegrees` about the
/// centre of its box (`llx`, `lly`) to (`urx`, `ury`): the identity for 0.
AUTOTALLIX_PRIVATE_API PdfMatrix straighteningMatrix(double skewDegrees, double llx, double lly, double urx,
                                                     double ury);

/// Both for a page of the box `llx` .. `ury` shown with `pageRotate`: the content needs
/// `quarterTurns` clockwise quarter turns as shown, and is skewed by `skewDegrees` (clockwise,
/// the turn that straightens it, measured on the upright page).
AUTOTALLIX_PRIVATE_API UprightPlacement uprightPlacement(int quarterTurns, double skewDegrees, int pageRotate,
                                                        double llx, double lly, double urx, double ury);

/// How to show upright and straight, as asked (`turn`, `straighten`), a page of the box `llx`
/// .. `ury` shown with `pageRotate`, from how its raster lay: `turnedToPage` maps the pixels
/// (x right, y down) of the raster turned upright to the page's own space, when
/// `orientationFound` (else a page too empty to tell, which keeps its orientation), and its
/// lines were skewed by `skewDegrees` clockwise in those pixels. One rule for every writer of
/// a page, so that the conversion's pass and an update of a finished file show a page alike.
AUTOTALLIX_PRIVATE_API UprightPlacement placementFound(const PdfMatrix& turnedToPage, bool orientationFound,
                                                      double skewDegrees, bool turn, bool straighten,
                                                      int pageRotate, double llx, double lly, double urx,
                                                      double ury);

/// `m` after `n`: the matrix that maps a point by `n`, then by `m`.
AUTOTALLIX_PRIVATE_API PdfMatrix composed(const PdfMatrix& m, const PdfMatrix& n);

/// The content operator that sets `matrix` ("a b c d e f cm\n").
AUTOTALLIX_PRIVATE_API std::string matrixOperator(const PdfMatrix& matrix);

}  // namespace autotallix

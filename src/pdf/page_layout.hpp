// Where a TIFF page's image goes on its PDF page: the page's size from the image's resolution,
// turned as the Orientation tag says, and scaled by /UserUnit where it is larger than PDF's
// units reach.
//
// The image is drawn as stored (its pieces are copied unchanged); one matrix in front of the
// page's content turns and mirrors it. Content is laid out in "stored space": the image's
// stored rows run top to bottom over `imageWidth` x `imageHeight` units, origin at its lower
// left corner.
#pragma once

#include <string>

#include "pdf/tiff_reader.hpp"
#include "pdf/upright_placement.hpp"

namespace autotallix {

struct PageLayout {
  double width = 0, height = 0;            // the page in its units (MediaBox)
  double userUnit = 1;                     // points per unit; 1 writes no /UserUnit
  double imageWidth = 0, imageHeight = 0;  // the stored image in the page's units
  double unitsPerColumn = 1, unitsPerRow = 1;
  PdfMatrix storedToPage = kIdentityMatrix;  // from stored space to the page
  std::string matrix;  // that as "a b c d e f cm"; empty when it is the identity
};

/// The layout of page `index` (for messages). Raises a RuntimeError numbered 97 when the page
/// is larger than PDF readers draw at any /UserUnit.
PageLayout layOutPage(const TiffPage& page, int index);

}  // namespace autotallix

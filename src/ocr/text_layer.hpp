// The invisible text of one page: the recognised words placed where the image shows them.
//
// Each word is set in render mode 3 (neither filled nor stroked) with its own text matrix, in
// the page's space: level along the line's direction on the page (to the nearest quarter turn,
// so a page turned sideways reads sideways, and a skewed page's words lie level, each centred
// on its own slanted baseline), the font size from the line's height above its baseline (one
// size for the lines of a block of the layout, so that readers keep a column's lines together
// and do not read two columns side by side as a table's rows), each block in a text object of
// its own, and a horizontal scaling that makes the word as wide as its box, the box clipped to
// end before the next word on the line begins. A blank follows every word but a line's last, so copied text
// keeps its spaces. Readers' word boxes then cover the words of the image within a fraction of
// the line height. A line that runs down or up the raster (Tesseract's reading of a page left
// sideways) is set along its own direction in the same way.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDFMatrix.hh>

#include "ocr/recogniser.hpp"

namespace autotallix {

class InvisibleFont;

/// The content operators of the page's text (BT ... ET), with the font under the resource
/// name `fontName` ("/ATxT0"); `pixelToPage` maps the raster's pixels to the page.
std::string textLayerContent(const std::vector<RecognisedLine>& lines, const QPDFMatrix& pixelToPage,
                             InvisibleFont& font, const std::string& fontName);

}  // namespace autotallix

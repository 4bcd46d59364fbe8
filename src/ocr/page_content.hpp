// What a page shows, as far as the text layer needs to know: whether it has text of its own,
// and which images it draws where.
//
// The page's content is parsed (and that of the forms it draws, to a limited depth): text shown
// inside an artifact's marked content (the header stamp is one) is not the page's own text;
// every image is given with the matrix that maps its unit square onto the page.
#pragma once

#include <vector>

#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace autotallix {

struct PlacedImage {
  QPDFObjectHandle image;  // the image XObject
  QPDFMatrix matrix;       // its unit square to the page's default user space
};

struct PageContent {
  bool hasText = false;             // text shown outside artifacts
  std::vector<PlacedImage> images;  // in drawing order
};

/// Reads a page. Raises what qpdf raises for content it cannot parse.
PageContent readPageContent(QPDFObjectHandle page);

}  // namespace autotallix

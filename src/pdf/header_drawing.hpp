// The header line of every page of a document, laid out and drawn.
//
// One code path for both ways a header reaches a PDF: the stamp of an existing file
// (`PdfStamper`) and the header that the conversion draws as it writes each page. The lines
// of all pages differ in their page numbers only ("%p"): the text around the numbers is laid
// out in the header's font once, with the digits, the faces used are embedded as subsets into
// the given document, and each page's line is drawn as a pagination artifact, turned by the
// header's rotation about its position, its number laid out as it is drawn. So the cost and
// the memory of a header do not grow with the pages.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

namespace autotallix {

class FontCatalog;
struct GlyphRun;
struct HeaderSettings;

class HeaderDrawing {
 public:
  /// Lays out the header in the font found through `fonts` and embeds the faces used into
  /// `pdf`. Raises a RuntimeError (err::PdfError) when no font can be had.
  HeaderDrawing(const HeaderSettings& header, FontCatalog& fonts, QPDF& pdf);
  ~HeaderDrawing();
  HeaderDrawing(const HeaderDrawing&) = delete;
  HeaderDrawing& operator=(const HeaderDrawing&) = delete;

  /// The Type0 fonts, indexed by face; an entry that no line uses is uninitialised.
  const std::vector<QPDFObjectHandle>& fonts() const noexcept;
  /// The characters that no installed font has a glyph for (drawn as boxes), first met first.
  const std::u32string& missingCharacters() const noexcept;
  /// The drawing of page `index`'s line (no q/Q around it) for a page whose visible box has its
  /// lower left corner at `left`, `bottom`; `names` gives each face's name in the page's fonts.
  std::string draw(std::size_t index, double left, double bottom, const std::map<int, std::string>& names);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace autotallix

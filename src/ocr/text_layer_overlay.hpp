// The text layer in the conversion's own pass: the words recognised on each TIFF page drawn
// invisibly over the page the conversion makes of it, where its image shows them; and, as
// asked, the page shown upright (its /Rotate) and straight (a matrix around its drawing) by
// what the recognition found of how it lies.
//
// The pages are recognised before the conversion starts (while they are scanned), so every
// character the layer needs is known when the shared font is written, once, before the first
// page. The words of a page are keyed by its TIFF page: a page that the conversion leaves out
// takes its words with it and shifts none onto another page.
#pragma once

#include <map>
#include <string>

#include "ocr/invisible_font.hpp"
#include "ocr/text_layer_module.hpp"
#include "pdf/tiff_to_pdf.hpp"

namespace autotallix {

class TextLayerOverlay final : public PageOverlay {
 public:
  /// The pages' recognition, by TIFF page; pages without words are drawn nothing. With `turn`
  /// a page found turned is shown upright, with `straighten` a skewed one straight; a page
  /// absent from `pages` is shown as it lies.
  TextLayerOverlay(std::map<int, PageRecognition> pages, bool turn, bool straighten)
      : pages_(std::move(pages)), turn_(turn), straighten_(straighten) {}

  bool writeShared(PdfFileWriter& out, std::size_t pageCount, std::string& fonts) override;
  UprightPlacement placement(std::size_t tiffPage, const PageLayout& layout) override;
  std::string draw(std::size_t index, std::size_t tiffPage, const PageLayout& layout) override;

  /// Whether a conversion drew the layer: its pages then carry their words and are shown as
  /// asked.
  bool written() const noexcept { return written_; }

 private:
  std::map<int, PageRecognition> pages_;
  bool turn_ = false, straighten_ = false;
  InvisibleFont font_;
  bool written_ = false;
};

}  // namespace autotallix

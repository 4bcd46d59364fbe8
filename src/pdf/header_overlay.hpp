// The header line in the conversion's own pass: a job that stamps writes its PDF once, each
// page with its line drawn as the stamp of a finished file draws it (header_drawing.hpp).
#pragma once

#include <map>
#include <memory>
#include <string>

#include <qpdf/QPDF.hh>

#include "pdf/pdf_stamper.hpp"
#include "pdf/tiff_to_pdf.hpp"

namespace autotallix {

class FontCatalog;
class HeaderDrawing;

class HeaderOverlay final : public PageOverlay {
 public:
  /// The header `settings` ("%p" stands for the page number) in a font found through `fonts`.
  HeaderOverlay(const HeaderSettings& settings, FontCatalog& fonts);
  ~HeaderOverlay() override;

  bool writeShared(PdfFileWriter& out, std::size_t pageCount, std::string& fonts) override;
  std::string draw(std::size_t index, std::size_t tiffPage, const PageLayout& layout) override;

  /// Why the header could not be drawn (no font); empty when it was.
  const std::string& failure() const noexcept { return failure_; }
  /// The characters no installed font has, drawn as boxes.
  const std::u32string& missingCharacters() const noexcept { return missing_; }

 private:
  HeaderSettings settings_;
  FontCatalog& fonts_;
  QPDF fontSource_;  // the header's fonts are made here, then written into the PDF
  std::unique_ptr<HeaderDrawing> drawing_;
  std::map<int, std::string> names_;
  std::string failure_;
  std::u32string missing_;
};

}  // namespace autotallix

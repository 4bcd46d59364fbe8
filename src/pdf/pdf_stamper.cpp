#include "pdf/pdf_stamper.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <map>

#include "core/error.hpp"
#include "pdf/header_drawing.hpp"
#include "pdf/pdf_update.hpp"

namespace autotallix {

struct PdfStamper::Impl {
  explicit Impl(const std::string& path) : update(path) {}
  PdfUpdate update;
  std::u32string missing;
};

PdfStamper::PdfStamper(const std::string& pdfPath) : impl_(std::make_unique<Impl>(pdfPath)) {}

PdfStamper::~PdfStamper() = default;

const std::u32string& PdfStamper::missingCharacters() const noexcept { return impl_->missing; }

int PdfStamper::pageCount() const { return static_cast<int>(impl_->update.pages().size()); }

void PdfStamper::stampPages(const HeaderSettings& header, FontCatalog& fonts) {
  std::vector<QPDFObjectHandle>& pages = impl_->update.pages();
  if (!header.enabled || pages.empty()) return;
  try {
    QPDF& pdf = impl_->update.pdf();
    const HeaderDrawing drawing(header, pages.size(), fonts, pdf);
    impl_->missing = drawing.missingCharacters();
    const std::vector<QPDFObjectHandle>& faces = drawing.fonts();
    const QPDFObjectHandle save = pdf.newStream("q\n");
    for (std::size_t i = 0; i < pages.size(); ++i) {
      QPDFPageObjectHelper page(pages[i]);
      const auto box = page.getCropBox(false, false).getArrayAsRectangle();
      const double left = std::min(box.llx, box.urx), bottom = std::min(box.lly, box.ury);

      QPDFObjectHandle resources = page.getAttribute("/Resources", false);
      resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
      QPDFObjectHandle fontDict = resources.getKey("/Font");
      fontDict = fontDict.isDictionary() ? fontDict.shallowCopy() : QPDFObjectHandle::newDictionary();
      std::map<int, std::string> names;
      for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!faces[f].isInitialized()) continue;
        std::string name = "/ATxH" + std::to_string(f);
        while (fontDict.hasKey(name)) name += "x";
        fontDict.replaceKey(name, faces[f]);
        names[static_cast<int>(f)] = name;
      }
      resources.replaceKey("/Font", fontDict);
      pages[i].replaceKey("/Resources", resources);

      // The page's own content is closed in q ... Q, so that nothing it leaves set moves the
      // header.
      page.addPageContents(save, true);
      page.addPageContents(pdf.newStream("Q\nq " + drawing.draw(i, left, bottom, names) + " Q\n"), false);
      impl_->update.changed(pages[i]);
    }
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to stamp \"" + impl_->update.path() + "\": " + error.what());
  }
}

UpdatedPdf PdfStamper::finish() { return impl_->update.finish(); }

}  // namespace autotallix

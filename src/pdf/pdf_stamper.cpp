#include "pdf/pdf_stamper.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cctype>
#include <map>

#include "core/error.hpp"
#include "pdf/content_balance.hpp"
#include "pdf/header_drawing.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/pdf_syntax.hpp"
#include "pdf/pdf_update.hpp"

namespace autotallix {

namespace {

// The matrix from the page as a reader shows it (turned by its /Rotate, measured from the lower
// left corner of its visible box) to the page's own space, as "a b c d e f cm".
std::string seenToPageMatrix(QPDFPageObjectHelper& page) {
  const auto box = page.getCropBox(false, false).getArrayAsRectangle();
  const double left = std::min(box.llx, box.urx), bottom = std::min(box.lly, box.ury);
  const double width = std::max(box.llx, box.urx) - left, height = std::max(box.lly, box.ury) - bottom;
  QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
  // /Rotate turns the page clockwise for display, in multiples of 90 degrees.
  const long long degrees = rotate.isInteger() ? ((rotate.getIntValue() % 360) + 360) % 360 : 0;
  double m[6] = {1, 0, 0, 1, left, bottom};
  if (degrees == 90) {
    m[0] = 0, m[1] = 1, m[2] = -1, m[3] = 0, m[4] = left + width;
  } else if (degrees == 180) {
    m[0] = -1, m[3] = -1, m[4] = left + width, m[5] = bottom + height;
  } else if (degrees == 270) {
    m[0] = 0, m[1] = -1, m[2] = 1, m[3] = 0, m[5] = bottom + height;
  }
  std::string text;
  for (const double v : m) text += pdfNumber(v) + " ";
  return text + "cm ";
}

}  // namespace

struct PdfStamper::Impl {
  explicit Impl(const std::string& pdfPath)
      : path(pdfPath), update(std::make_unique<PdfUpdate>(pdfPath, PdfUpdate::OneByOne{})),
        pages(update->pageCount()) {}
  // Stamps every page, one at a time when the update walks them; false when the walk finds a
  // page tree it cannot take.
  bool stampAll(const HeaderSettings& header, FontCatalog& fonts);

  std::string path;
  std::unique_ptr<PdfUpdate> update;
  std::size_t pages;
  std::u32string missing;
};

bool PdfStamper::Impl::stampAll(const HeaderSettings& header, FontCatalog& fonts) {
  QPDF& pdf = update->newObjects();
  HeaderDrawing drawing(header, fonts, pdf);
  missing = drawing.missingCharacters();
  const std::vector<QPDFObjectHandle>& faces = drawing.fonts();
  std::map<std::string, QPDFObjectHandle> saves;  // the "q" streams put before page contents
  const bool walking = update->walkable();
  const auto stamp = [&](std::size_t index, QPDFObjectHandle pageObject) {
    QPDFPageObjectHelper page(pageObject);
    const ContentBalance balance = contentBalance(pageObject);

    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle fontDict = resources.getKey("/Font");
    fontDict = fontDict.isDictionary() ? fontDict.shallowCopy() : QPDFObjectHandle::newDictionary();
    std::map<int, std::string> names;
    for (std::size_t f = 0; f < faces.size(); ++f) {
      if (!faces[f].isInitialized()) continue;
      std::string name = "/ATxH" + std::to_string(f);
      while (hasEntry(fontDict, name)) name += "x";
      fontDict.replaceKey(name, faces[f]);
      names[static_cast<int>(f)] = name;
    }
    resources.replaceKey("/Font", fontDict);
    pageObject.replaceKey("/Resources", resources);

    // The page's own content is closed in q ... Q, so that nothing it leaves set moves the
    // header; the header stands in the same place on every page as a reader shows it.
    QPDFObjectHandle& save = saves[balance.before];
    if (!save.isInitialized()) save = pdf.newStream(balance.before);
    QPDFObjectHandle line = update->pageObjects().newStream(balance.after + "q " + seenToPageMatrix(page) +
                                                            drawing.draw(index, 0, 0, names) + " Q\n");
    // The contents as they stand, between the two: their streams are not read again.
    std::vector<QPDFObjectHandle> contents{save};
    QPDFObjectHandle own = pageObject.getKey("/Contents");
    if (own.isArray()) {
      for (const QPDFObjectHandle& item : own.getArrayAsVector()) contents.push_back(item);
    } else if (own.isStream()) {
      contents.push_back(own);
    }
    contents.push_back(line);
    pageObject.replaceKey("/Contents", QPDFObjectHandle::newArray(contents));
    update->changed(pageObject);
  };
  if (walking) return update->walkPages(stamp);
  std::vector<QPDFObjectHandle>& all = update->pages();
  for (std::size_t i = 0; i < all.size(); ++i) stamp(i, all[i]);
  return true;
}

PdfStamper::PdfStamper(const std::string& pdfPath) : impl_(std::make_unique<Impl>(pdfPath)) {}

PdfStamper::~PdfStamper() = default;

const std::u32string& PdfStamper::missingCharacters() const noexcept { return impl_->missing; }

int PdfStamper::pageCount() const { return static_cast<int>(impl_->pages); }

void PdfStamper::stampPages(const HeaderSettings& header, FontCatalog& fonts) {
  Impl& impl = *impl_;
  if (!header.enabled) return;
  try {
    if (impl.stampAll(header, fonts)) return;
    // A page tree the walk cannot take: the file is read again, all its pages at once.
    impl.update = std::make_unique<PdfUpdate>(impl.path);
    const std::size_t found = impl.update->pageCount();
    HeaderSettings counted = header;
    if (found != impl.pages) {
      // The tree counts other pages than it holds: the header counts those it holds.
      const std::string claimed = "%p/" + std::to_string(impl.pages), held = "%p/" + std::to_string(found);
      std::string& text = counted.text;
      for (auto at = text.find(claimed); at != std::string::npos; at = text.find(claimed, at + 1)) {
        const std::size_t end = at + claimed.size();
        if (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) continue;
        text.replace(at, claimed.size(), held);
      }
      impl.pages = found;
    }
    impl.stampAll(counted, fonts);
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to stamp \"" + impl.path + "\": " + error.what());
  }
}

UpdatedPdf PdfStamper::finish() { return impl_->update->finish(); }

}  // namespace autotallix

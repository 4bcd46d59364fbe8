#include "acquisition/image_control.hpp"

#include "acquisition/blank_page.hpp"
#include "acquisition/page_pixels.hpp"
#include "acquisition/tiff_page_writer.hpp"
#include "core/error.hpp"

namespace autotallix {
namespace {

const PageImage& held(const PageHandle& page, const char* action) {
  if (!page) throw RuntimeError(err::InvalidProcedureCall, std::string("No image to ") + action);
  return *page;
}

}  // namespace

ImageControl::ImageControl() : writer_(std::make_unique<TiffPageWriter>()) {}
ImageControl::~ImageControl() = default;

void ImageControl::setHDIB(PageHandle handle) { page_ = std::move(handle); }

void ImageControl::Invert() {
  held(page_, "invert");
  if (saving_.valid()) saving_.wait();  // the page may still be being written
  invertPage(*page_);
}

void ImageControl::SaveAs(const std::string& path) {
  beginSaveAs(path);
  endSaveAs();
}

void ImageControl::beginSaveAs(const std::string& path) {
  if (saving_.valid()) endSaveAs();
  // Compression 5 (and any other code) means the compression that suits the page.
  held(page_, "save");
  // A page continues the file only when the page before it in this file came from the same
  // acquisition: a TIFF that an earlier job left at the path is replaced, not extended.
  const bool continues = writer_->wroteAny() && writer_->lastPath() == path &&
                         writer_->lastAcquisition() == page_->acquisition;
  saving_ = std::async(std::launch::async, [writer = writer_.get(), page = page_, path, replace = !append_ || !continues,
                                             find = findBlankPages_] {
    if (!find) {
      writer->write(path, *page, replace);
      return false;
    }
    BlankPageDetector blank(*page);
    writer->write(path, *page, replace, &blank);
    return blank.findings().blank;
  });
}

void ImageControl::endSaveAs() {
  if (!saving_.valid()) return;
  std::future<bool> saving = std::move(saving_);
  savedPageBlank_ = false;
  savedPageBlank_ = saving.get();
}

std::int32_t ImageControl::savedPageIndex() const noexcept { return writer_->pagesInFile() - 1; }

const std::string& ImageControl::savedFile() const noexcept { return writer_->filePath(); }

void ImageControl::Refresh() {
  if (onRefresh && page_) onRefresh(*page_);
}

}  // namespace autotallix

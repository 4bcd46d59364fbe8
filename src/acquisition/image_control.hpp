// The image control: holds one page, inverts it, and appends it to a multi-page TIFF.
//
// Bitonal pages are saved as CCITT Group 4, grey and colour pages losslessly, each page one
// strip with its resolution. A job's TIFF holds that job's pages only: the first page of an
// acquisition starts a file of its own, under the path asked for when nothing has that name,
// else under the first free NAME_1.tif, NAME_2.tif, ...; a file (or a link) left at the path
// by an earlier job or another process is never written into.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "acquisition/page_image.hpp"

namespace autotallix {

class TiffPageWriter;

class ImageControl {
 public:
  ImageControl();
  ~ImageControl();
  ImageControl(const ImageControl&) = delete;
  ImageControl& operator=(const ImageControl&) = delete;

  void setAutoScale(std::int16_t value) { autoScale_ = value; }
  /// Holds the page of `handle` (null: no page).
  void setHDIB(PageHandle handle);
  const PageHandle& hDIB() const noexcept { return page_; }
  /// Inverts the held page's pixels. Raises a RuntimeError when no page is held.
  void Invert();

  /// 5: the compression that suits the page (Group 4 for bitonal, lossless otherwise).
  void setCompression(std::int32_t code) { compression_ = code; }
  void setAppendImage(bool append) { append_ = append; }
  void setOverwrite(std::int16_t value) { overwrite_ = value; }
  /// Whether each page saved is also examined for being blank (in the pass that compresses it).
  void setFindBlankPages(bool value) { findBlankPages_ = value; }
  /// Writes the held page into the TIFF at `path`, as described above. Raises a RuntimeError
  /// when no page is held or the file cannot be written.
  void SaveAs(const std::string& path);
  /// The file the last saved page went into (see above), once its save has ended; empty
  /// before the first save.
  const std::string& savedFile() const noexcept;
  /// SaveAs in two halves, so that a page can be written while the next one is scanned:
  /// `beginSaveAs` takes the held page and starts compressing and writing it on a thread of its
  /// own (raising at once when no page is held); `endSaveAs` waits for that write and raises
  /// what SaveAs would have raised. A save not yet ended is ended when the next one begins.
  void beginSaveAs(const std::string& path);
  void endSaveAs();
  /// Whether the last page saved was found blank (false when it was not examined), and its
  /// place in `savedFile()` (from 0), once its save has ended.
  bool savedPageBlank() const noexcept { return savedPageBlank_; }
  std::int32_t savedPageIndex() const noexcept;
  /// Tells the observer (the dialog shows the page).
  void Refresh();

  /// Called with the held page on Refresh.
  std::function<void(const PageImage&)> onRefresh;

 private:
  PageHandle page_;
  std::int16_t autoScale_ = 0;
  std::int32_t compression_ = 0;
  bool append_ = false;
  std::int16_t overwrite_ = 0;
  bool findBlankPages_ = false;
  bool savedPageBlank_ = false;
  std::unique_ptr<TiffPageWriter> writer_;
  std::future<bool> saving_;  // the write in flight (blank or not); waited for before the writer goes
};

}  // namespace autotallix

// The image control: holds one page, inverts it, and appends it to a multi-page TIFF.
//
// Bitonal pages are saved as CCITT Group 4, grey and colour pages losslessly, each page one
// strip with its resolution. A job's TIFF holds that job's pages only: the first page of an
// acquisition starts a file of its own, under the path asked for when nothing has that name,
// else under the first free NAME_1.tif, NAME_2.tif, ...; a file (or a link) left at the path
// by an earlier job or another process is never written into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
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
  const std::string& savedFile() const noexcept { return saved_.file; }
  /// SaveAs in two halves, so that pages can be written while the next ones are scanned:
  /// `beginSaveAs` takes the held page and starts compressing and writing it on a thread of its
  /// own (raising at once when no page is held); `endSaveAs` waits for the oldest save not yet
  /// ended and raises what SaveAs would have raised. Pages enter the file in the order their
  /// saves began. Black-and-white pages are coded several at once (up to `savesInFlight()`
  /// saves in flight), each written as soon as the pages before it are; other pages, whose
  /// compression uses several threads itself, one at a time. A save begun when the held page
  /// allows no more in flight first ends the oldest one (raising what it raised).
  void beginSaveAs(const std::string& path);
  void endSaveAs();
  /// How many saves of the held page's kind may be in flight at once (1 without a page).
  std::size_t savesInFlight() const noexcept;
  /// The saves begun and not yet ended, and whether the oldest of them would end at once.
  std::size_t savesBegun() const noexcept { return saves_.size(); }
  bool oldestSaveEnded() const;
  /// Whether the page of the last save ended was found blank (false when it was not
  /// examined), and its place in `savedFile()` (from 0).
  bool savedPageBlank() const noexcept { return saved_.blank; }
  std::int32_t savedPageIndex() const noexcept { return saved_.index; }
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
  // Where a page went, once its save has ended.
  struct SavedPage {
    std::string file;
    std::int32_t index = -1;
    bool blank = false;
  };
  struct Save {
    PageHandle page;
    std::shared_future<SavedPage> done;  // ready once the page is written or its save failed
    std::shared_future<void> written;    // the same, for the save after it
  };
  SavedPage saved_;
  std::size_t group4Saves_;  // black-and-white saves in flight at most
  std::unique_ptr<TiffPageWriter> writer_;
  std::deque<Save> saves_;  // in flight, oldest first; ended before the writer goes
};

}  // namespace autotallix

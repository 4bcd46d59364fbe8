// Appending pages to a multi-page TIFF.
//
// Each page is one directory with one strip: black and white as CCITT Group 4 (T6Options 0,
// FillOrder 1, white is zero), grey and RGB with Deflate and horizontal predictor, palette
// pages as palette images with Deflate; every page carries its resolution in dots per inch.
// A converter can copy the strips into a PDF as they are. The file is opened for one page and
// closed again, so every page saved is complete on disk.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/page_image.hpp"

namespace autotallix {

class TiffPageWriter {
 public:
  /// Writes `page` into `path`: as its first and only page when `replace`, else after the
  /// pages already there (creating the file when absent). Raises a RuntimeError (the file's
  /// error, or 1010 for one that libtiff reports) when it cannot.
  void write(const std::string& path, const PageImage& page, bool replace);

  /// The last page written: the file and the acquisition it belongs to.
  const std::string& lastPath() const noexcept { return lastPath_; }
  std::uint64_t lastAcquisition() const noexcept { return lastAcquisition_; }
  bool wroteAny() const noexcept { return wroteAny_; }

 private:
  std::string lastPath_;
  std::uint64_t lastAcquisition_ = 0;
  bool wroteAny_ = false;
};

}  // namespace autotallix

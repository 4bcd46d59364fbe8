// Appending pages to a multi-page TIFF.
//
// Each page is one directory with one strip: black and white as CCITT Group 4 (T6Options 0,
// FillOrder 1, white is zero), grey and RGB with Deflate and horizontal predictor, palette
// pages as palette images with Deflate; every page carries its resolution in dots per inch.
// A converter can copy the strips into a PDF as they are. The file is opened for one page and
// closed again, so every page saved is complete on disk. Each new file is the writer's own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/page_image.hpp"

struct tiff;  // libtiff's TIFF

namespace autotallix {

class BlankPageDetector;

class TiffPageWriter {
 public:
  /// Writes `page`: when `replace`, as the first page of a new file named after `path` (which
  /// ends in ".tif"): `path` itself when no entry has that name, else the first free one of
  /// NAME_1.tif, NAME_2.tif, ... (an existing file, or a link, is never written into); else
  /// after the pages of the file this writer made last (never through a link, and only when it
  /// is still that file). Raises a RuntimeError (the file's error with the system's reason,
  /// 61 for a full disk, or 1010 for one that libtiff reports) when it cannot. With `blank`
  /// (made for `page`), every row of the page is counted into it as it is compressed.
  void write(const std::string& path, const PageImage& page, bool replace, BlankPageDetector* blank = nullptr);

  /// The Group 4 strip of a black-and-white page, made apart from any file, so that several
  /// pages can be coded at once while one is written; with `blank`, the page is counted into
  /// it. Raises a RuntimeError (5) for a page that holds no image or is not black and white.
  static std::vector<std::uint8_t> group4Strip(const PageImage& page, BlankPageDetector* blank = nullptr);
  /// `write` of a black-and-white page whose `strip` `group4Strip` made.
  void writeGroup4(const std::string& path, const PageImage& page, bool replace, const std::vector<std::uint8_t>& strip);

  /// The last page written: the path asked for, the file it went into, and the acquisition it
  /// belongs to.
  const std::string& lastPath() const noexcept { return lastPath_; }
  const std::string& filePath() const noexcept { return filePath_; }
  std::uint64_t lastAcquisition() const noexcept { return lastAcquisition_; }
  bool wroteAny() const noexcept { return wroteAny_; }
  /// The pages written into `filePath()`, the last one included.
  std::int32_t pagesInFile() const noexcept { return pagesInFile_; }

 private:
  // The file's steps around the page's one strip, which `putStrip` writes (false: it failed).
  void writePage(const std::string& path, const PageImage& page, bool replace, bool predictor,
                 const std::function<bool(::tiff*)>& putStrip);

  std::string lastPath_;
  std::string filePath_;
  dev_t fileDevice_ = 0;
  ino_t fileInode_ = 0;
  std::uint64_t lastAcquisition_ = 0;
  bool wroteAny_ = false;
  std::int32_t pagesInFile_ = 0;
};

}  // namespace autotallix

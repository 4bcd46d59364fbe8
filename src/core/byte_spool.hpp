// Bytes kept outside memory while they are made.
//
// A writer that produces more than it should hold (an update of a PDF of 10,000 pages) hands
// its bytes to a `ByteSpool` as they come: they go through a small buffer into a temporary file
// without a name (nothing is left behind when the process ends), with their count and checksum
// kept, and are copied from there to where they belong.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/private_api.hpp"

namespace autotallix {

class AUTOTALLIX_PRIVATE_API ByteSpool {
 public:
  /// A spool in the temporary folder (TMPDIR, else /tmp): not beside the file the bytes are
  /// for, whose disk may be full. Raises a file error when no file can be made there.
  ByteSpool();
  ~ByteSpool();
  ByteSpool(const ByteSpool&) = delete;
  ByteSpool& operator=(const ByteSpool&) = delete;

  /// Adds `data` after what is there. Raises a file error (61 when the disk is full).
  void append(std::string_view data);
  /// How many bytes were added.
  std::uint64_t size() const noexcept { return size_; }
  /// The CRC-32 (zlib's) of all the bytes added.
  std::uint32_t checksum() const noexcept { return crc_; }
  /// Hands the bytes to `take` in order, a piece at a time. Raises a file error.
  void forEachPiece(const std::function<void(std::string_view)>& take);

 private:
  void flush();

  std::string folder_;
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace autotallix

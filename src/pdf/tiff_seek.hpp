// The seek of libtiff's client procedures, for a TIFF read from a file or from memory.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdio>

namespace autotallix {

/// Moves `position` by `offset` from `whence` (SEEK_SET, SEEK_CUR or SEEK_END of a file of
/// `size` bytes) and returns it; a target before the start leaves it and returns -1.
inline toff_t seekTiff(std::uint64_t& position, std::uint64_t size, toff_t offset, int whence) {
  const auto signedOffset = static_cast<std::int64_t>(offset);
  const std::int64_t at = whence == SEEK_SET   ? signedOffset
                          : whence == SEEK_CUR ? static_cast<std::int64_t>(position) + signedOffset
                                               : static_cast<std::int64_t>(size) + signedOffset;
  if (at < 0) return static_cast<toff_t>(-1);
  position = static_cast<std::uint64_t>(at);
  return position;
}

}  // namespace autotallix

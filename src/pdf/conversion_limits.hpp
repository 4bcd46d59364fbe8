// How large a conversion may get. A TIFF is a file that another program made; a few bytes of
// tags can declare a page of billions of pixels or strips that all point at the same data.
// Past these limits the conversion is refused (result 97) with a message naming the limit,
// before memory or disk is spent on it.
#pragma once

#include <cstdint>

namespace autotallix {

struct ConversionLimits {
  /// Pixels on one page: an A0 sheet at 600 dpi has 558 million.
  std::uint64_t maxPagePixels = 600'000'000;
  /// The PDF against the TIFF: at most this many times its size, plus `outputAllowance`.
  /// Copied data never grows; re-encoded data (a JPEG page that PDF cannot take as it is,
  /// written losslessly) grows by a few times.
  std::uint64_t outputFactor = 32;
  std::uint64_t outputAllowance = std::uint64_t{64} << 20;
};

/// PDF readers draw pages up to 14 400 units a side; larger pages scale their unit by the
/// page's /UserUnit, which readers accept up to 75 000.
inline constexpr double kMaxPdfPageUnits = 14400;
inline constexpr double kMaxPdfUserUnit = 75000;

}  // namespace autotallix

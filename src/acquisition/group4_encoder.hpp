// CCITT Group 4 (ITU-T T.6) encoding of a black-and-white page, as TIFF stores it with
// Compression 4, T6Options 0 and FillOrder 1: two-dimensional coding against the line above
// (an all-white line above the first), codes most significant bit first, the end of the
// facsimile block after the last line.
//
// Rows are found changing element by changing element, 64 pixels a step, so that the cost
// follows the content of the page rather than its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace autotallix {

/// The Group 4 data of `height` rows of `width` pixels, `stride` bytes a row, most significant
/// bit first, a set bit black.
std::vector<std::uint8_t> encodeGroup4(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                                       std::uint32_t height);

}  // namespace autotallix

// Deflate (zlib format) of a page's rows, compressed in bands on several threads at once.
//
// The rows are cut into bands of whole rows; each band is compressed on a thread of its own
// by literals and runs (`RunDeflater`) and closed with a sync point; the bands in order, between
// the zlib header and an empty final block and the Adler-32 of all the data, form one ordinary
// zlib stream that any inflater reads. A page too small to be worth the threads is one band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace autotallix {

/// Row `y` of the data to compress, `rowBytes` bytes; `scratch` (`rowBytes` bytes) may be used
/// to make it. Called from several threads at once, each with its own scratch.
using RowSource = std::function<const std::uint8_t*(std::uint32_t y, std::uint8_t* scratch)>;

/// Receives the compressed stream piece by piece, in order; false stops the compression.
using DeflateSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

/// Compresses `rows` rows into `sink`. False when the sink stopped.
bool deflateRows(const RowSource& source, std::uint32_t rows, std::size_t rowBytes, const DeflateSink& sink);

}  // namespace autotallix

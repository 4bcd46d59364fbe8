/*
 * Splits the rows into bands of nearly equal size, compresses them side by side, the calling
 * thread taking the first, and then writes the results to the sink in row order from the calling
 * thread alone. The sink gets nothing until every band is done, so its refusal cuts short the
 * output, not the compression.
 */
#include "acquisition/parallel_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "acquisition/run_deflate.hpp"

namespace autotallix {
namespace {

constexpr std::size_t kMinBandBytes = 1 << 20;  // smaller bands cost more in threads than they save
constexpr unsigned kMaxBands = 8;

struct Band {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  RunDeflater deflater;
  uLong adler = 0;
  uLong length = 0;
};

// The band's rows as Deflate blocks ended by a sync point, and their Adler-32.
void compressBand(const RowSource& source, std::size_t rowBytes, Band& band) {
  std::vector<std::uint8_t> scratch(rowBytes);
  band.adler = adler32(0L, Z_NULL, 0);
  for (std::uint32_t y = band.first; y < band.end; ++y) {
    const std::uint8_t* row = source(y, scratch.data());
    band.adler = adler32(band.adler, row, static_cast<uInt>(rowBytes));
    band.length += rowBytes;
    band.deflater.add(row, rowBytes);
  }
  // Ends the band on a whole byte, so the next band's bytes can follow without shifting bits.
  band.deflater.sync();
}

}  // namespace

bool deflateRows(const RowSource& source, std::uint32_t rows, std::size_t rowBytes, const DeflateSink& sink) {
  const std::size_t total = static_cast<std::size_t>(rows) * rowBytes;
  const unsigned threads = std::max(1u, std::min(kMaxBands, std::thread::hardware_concurrency()));
  // One band per full MiB, within limits: 3.5 MiB gives 3. The inner max keeps the upper limit at
  // 1 or more when there are no rows, as clamp requires.
  const auto count = static_cast<std::uint32_t>(
      std::clamp<std::size_t>(total / kMinBandBytes, 1, std::min<std::size_t>(threads, std::max<std::uint32_t>(rows, 1))));
  std::vector<Band> bands(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Neighbours share their boundary, so no row is lost or doubled: 10 rows in 3 bands give 0-3,
    // 3-6 and 6-10, the end excluded.
    bands[i].first = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * i / count);
    bands[i].end = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * (i + 1) / count);
  }
  {
    // Leaving this scope joins the helpers; the bands may be read only after that.
    std::vector<std::jthread> helpers;
    for (std::uint32_t i = 1; i < count; ++i) {
      helpers.emplace_back([&, i] { compressBand(source, rowBytes, bands[i]); });
    }
    compressBand(source, rowBytes, bands[0]);
  }
  // The zlib header (the fastest level's flags), the bands, the final block, the Adler-32.
  const std::uint8_t head[2] = {0x78, 0x01};
  if (!sink(head, 2)) return false;
  uLong adler = adler32(0L, Z_NULL, 0);
  for (const Band& band : bands) {
    for (const auto& piece : band.deflater.pieces()) {
      if (!piece.empty() && !sink(piece.data(), piece.size())) return false;
    }
    // Combining needs the second band's uncompressed length and the bands in row order.
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
  }
  if (!sink(RunDeflater::kFinalBlock, sizeof RunDeflater::kFinalBlock)) return false;
  const std::uint8_t tail[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  return sink(tail, 4);
}

}  // namespace autotallix

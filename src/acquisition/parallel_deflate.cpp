#include "acquisition/parallel_deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace autotallix {
namespace {

constexpr std::size_t kWindow = 32768;          // how far back a Deflate match may reach
constexpr std::size_t kMinBandBytes = 2 << 20;  // smaller bands cost more in threads than they save
constexpr unsigned kMaxBands = 4;
constexpr std::size_t kChunk = 1 << 18;

struct Band {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool last = false;
  std::vector<std::vector<std::uint8_t>> chunks;  // the compressed band; the last one holds `used`
  std::size_t used = 0;
  uLong adler = 0;
  uLong length = 0;
  bool ok = false;
};

// The band's rows as raw Deflate, primed with the data before the band, ended by a sync flush
// (the last band: by the final block).
void compressBand(const RowSource& source, std::size_t rowBytes, int level, int strategy, Band& band) {
  z_stream zip{};
  if (deflateInit2(&zip, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> ender(&zip, deflateEnd);
  std::vector<std::uint8_t> scratch(rowBytes);
  if (band.first > 0) {
    const auto before = static_cast<std::uint32_t>(std::min<std::size_t>(band.first, (kWindow + rowBytes - 1) / rowBytes));
    std::vector<std::uint8_t> window;
    window.reserve(before * rowBytes);
    for (std::uint32_t y = band.first - before; y < band.first; ++y) {
      const std::uint8_t* row = source(y, scratch.data());
      window.insert(window.end(), row, row + rowBytes);
    }
    const std::size_t keep = std::min(window.size(), kWindow);
    if (deflateSetDictionary(&zip, window.data() + window.size() - keep, static_cast<uInt>(keep)) != Z_OK) return;
  }
  band.adler = adler32(0L, Z_NULL, 0);
  const auto room = [&] {
    band.chunks.emplace_back(kChunk);
    zip.next_out = band.chunks.back().data();
    zip.avail_out = static_cast<uInt>(kChunk);
  };
  room();
  for (std::uint32_t y = band.first; y <= band.end; ++y) {
    const bool closing = y == band.end;
    if (!closing) {
      const std::uint8_t* row = source(y, scratch.data());
      band.adler = adler32(band.adler, row, static_cast<uInt>(rowBytes));
      band.length += rowBytes;
      zip.next_in = const_cast<Bytef*>(row);
      zip.avail_in = static_cast<uInt>(rowBytes);
    }
    const int flush = !closing ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      const int status = deflate(&zip, flush);
      if (status == Z_STREAM_ERROR) return;
      if (zip.avail_out == 0) {
        room();
        continue;  // a flush may have more to give
      }
      if (!closing && zip.avail_in == 0) break;
      if (closing && (band.last ? status == Z_STREAM_END : true)) break;
    }
  }
  band.used = kChunk - zip.avail_out;
  band.ok = true;
}

}  // namespace

bool deflateRows(const RowSource& source, std::uint32_t rows, std::size_t rowBytes, int level, int strategy,
                 const DeflateSink& sink) {
  const std::size_t total = static_cast<std::size_t>(rows) * rowBytes;
  const unsigned threads = std::max(1u, std::min(kMaxBands, std::thread::hardware_concurrency()));
  const auto count = static_cast<std::uint32_t>(
      std::clamp<std::size_t>(total / kMinBandBytes, 1, std::min<std::size_t>(threads, std::max<std::uint32_t>(rows, 1))));
  std::vector<Band> bands(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    bands[i].first = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * i / count);
    bands[i].end = static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * (i + 1) / count);
    bands[i].last = i + 1 == count;
  }
  {
    std::vector<std::jthread> helpers;
    for (std::uint32_t i = 1; i < count; ++i) {
      helpers.emplace_back([&, i] { compressBand(source, rowBytes, level, strategy, bands[i]); });
    }
    compressBand(source, rowBytes, level, strategy, bands[0]);
  }
  // The zlib header for this level (as deflateInit writes it), the bands, the Adler-32.
  const unsigned levelFlags = level == Z_DEFAULT_COMPRESSION || level == 6 ? 2 : level < 2 ? 0 : level < 6 ? 1 : 3;
  unsigned header = (Z_DEFLATED + (7 << 4)) << 8 | levelFlags << 6;
  header += 31 - header % 31;
  const std::uint8_t head[2] = {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
  if (!sink(head, 2)) return false;
  uLong adler = adler32(0L, Z_NULL, 0);
  for (const Band& band : bands) {
    if (!band.ok) return false;
    for (std::size_t c = 0; c < band.chunks.size(); ++c) {
      const std::size_t size = c + 1 == band.chunks.size() ? band.used : kChunk;
      if (size > 0 && !sink(band.chunks[c].data(), size)) return false;
    }
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
  }
  const std::uint8_t tail[4] = {static_cast<std::uint8_t>(adler >> 24), static_cast<std::uint8_t>(adler >> 16),
                                static_cast<std::uint8_t>(adler >> 8), static_cast<std::uint8_t>(adler)};
  return sink(tail, 4);
}

}  // namespace autotallix

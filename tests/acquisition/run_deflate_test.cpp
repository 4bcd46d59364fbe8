// The coder of literals and runs against zlib's inflater: every kind of data a page's rows
// hold, fed in pieces of every size, and synced pieces that follow one another in a stream.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/run_deflate.hpp"

namespace autotallix {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes joined(const RunDeflater& deflater) {
  Bytes out;
  for (const auto& piece : deflater.pieces()) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// Raw Deflate inflated by zlib; an error if the stream is damaged or does not end.
Bytes inflated(const Bytes& stream, std::size_t expected) {
  z_stream zip{};
  EXPECT_EQ(inflateInit2(&zip, -15), Z_OK);
  Bytes out(expected + 1);
  zip.next_in = const_cast<Bytef*>(stream.data());
  zip.avail_in = static_cast<uInt>(stream.size());
  zip.next_out = out.data();
  zip.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zip, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(zip.avail_in, 0u) << "bytes after the end of the stream";
  out.resize(zip.total_out);
  inflateEnd(&zip);
  return out;
}

Bytes sample(const std::string& kind) {
  std::uint32_t seed = 99;
  const auto random = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  Bytes data;
  if (kind == "one byte") data = {42};
  if (kind == "paper") data.assign(1 << 20, 0);
  if (kind == "noise") {
    for (int i = 0; i < 300000; ++i) data.push_back(static_cast<std::uint8_t>(random()));
  }
  if (kind == "runs of every length") {
    // Around the shortest run looked for and the longest one Deflate has.
    for (std::size_t length = 1; length < 600; ++length) data.insert(data.end(), length, static_cast<std::uint8_t>(length));
  }
  if (kind == "skewed") {
    // Counts in the Fibonacci series make a Huffman tree deeper than Deflate's 15 bits.
    std::uint32_t a = 1, b = 1;
    for (int symbol = 0; symbol < 24; ++symbol, b = a + b, a = b - a) data.insert(data.end(), a, static_cast<std::uint8_t>(symbol));
    for (std::size_t i = data.size() - 1; i > 0; --i) std::swap(data[i], data[random() % (i + 1)]);
  }
  if (kind == "text on paper") {
    for (int row = 0; row < 400; ++row) {
      for (int x = 0; x < 2480; ++x) data.push_back(x % 97 < 5 && row % 11 < 6 ? static_cast<std::uint8_t>(random()) : 0);
    }
  }
  return data;
}

TEST(RunDeflate, InflatesToItsInputFedInAnyPieces) {
  for (const std::string kind : {"nothing", "one byte", "paper", "noise", "runs of every length", "skewed", "text on paper"}) {
    const Bytes data = sample(kind);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 30}) {
      SCOPED_TRACE(kind + ", pieces of " + std::to_string(piece));
      RunDeflater deflater;
      for (std::size_t at = 0; at < data.size(); at += piece) deflater.add(data.data() + at, std::min(piece, data.size() - at));
      deflater.sync();
      Bytes stream = joined(deflater);
      stream.insert(stream.end(), std::begin(RunDeflater::kFinalBlock), std::end(RunDeflater::kFinalBlock));
      EXPECT_TRUE(inflated(stream, data.size()) == data);
      if (kind == "paper" && piece >= 4096) {  // runs are looked for within the bytes of one call
        EXPECT_LT(stream.size(), data.size() / 100);
      }
      if (kind == "noise") {
        EXPECT_LT(stream.size(), data.size() * 101 / 100);
      }
    }
  }
}

// Bands compressed apart make one stream: each ends on a byte boundary, none final.
TEST(RunDeflate, SyncedPiecesFollowOneAnother) {
  const Bytes parts[] = {sample("noise"), sample("paper"), sample("one byte"), sample("text on paper")};
  Bytes stream;
  Bytes whole;
  for (const Bytes& part : parts) {
    RunDeflater deflater;
    deflater.add(part.data(), part.size());
    deflater.sync();
    const Bytes out = joined(deflater);
    stream.insert(stream.end(), out.begin(), out.end());
    whole.insert(whole.end(), part.begin(), part.end());
  }
  stream.insert(stream.end(), std::begin(RunDeflater::kFinalBlock), std::end(RunDeflater::kFinalBlock));
  EXPECT_TRUE(inflated(stream, whole.size()) == whole);
}

}  // namespace
}  // namespace autotallix

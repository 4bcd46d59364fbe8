// Deflate (RFC 1951) by literals and runs alone, the coder of scanned pages' rows.
//
// After TIFF's predictor a scanned page is sensor noise and stretches of paper: matches at a
// distance are rare in noise, so the only ones looked for are runs of one byte value (distance
// 1), eight bytes at a time. Every block of some 128 KiB of input gets Huffman codes of its own
// for what it holds, so a page's text, photograph and margins each cost about their entropy.
// The output is ordinary Deflate, read by every inflater; on scanned pages it is as small as
// zlib's Huffman coding and runs (Z_RLE) within a few per cent, in about a third of the time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace autotallix {

class RunDeflater {
 public:
  RunDeflater();

  /// Compresses `size` more bytes (a row, say: runs are looked for within them, so a call of
  /// fewer than eight bytes is literals). Blocks are written as the input fills them.
  void add(const std::uint8_t* data, std::size_t size);

  /// Writes what is pending and ends the output on a byte boundary with an empty stored block
  /// (a sync point, none of the blocks final): pieces so ended may follow one another in one
  /// stream, which `kFinalBlock` ends.
  void sync();

  /// The output so far, in pieces (whole after `sync`).
  const std::vector<std::vector<std::uint8_t>>& pieces() const { return pieces_; }

  /// An empty final block (fixed codes): ends a stream of synced pieces.
  static constexpr std::uint8_t kFinalBlock[2] = {0x03, 0x00};

 private:
  void writeBlock();
  void keep(const std::uint8_t* data, std::size_t size);

  std::vector<std::uint16_t> tokens_;  // the block's literals (< 256) and runs (256 + length - 3)
  std::size_t pendingTokens_ = 0;
  std::size_t pendingBytes_ = 0;
  std::array<std::uint32_t, 286> freq_{};  // of the block's literal and length codes
  int previous_ = -1;  // the last byte added, -1 before the first
  std::vector<std::uint8_t> scratch_;  // a block's bytes as they are made
  std::vector<std::vector<std::uint8_t>> pieces_;
  std::size_t used_ = 0;  // bytes of the last piece written
  std::uint64_t bits_ = 0;
  unsigned bitCount_ = 0;
};

}  // namespace autotallix

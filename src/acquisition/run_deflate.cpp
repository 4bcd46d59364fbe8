#include "acquisition/run_deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace autotallix {
namespace {

constexpr std::size_t kBlockBytes = 128 << 10;  // input a block's codes are made for
constexpr std::size_t kPieceBytes = 256 << 10;
constexpr std::size_t kMinRun = 8;   // shorter runs in noise cost more as a match than as literals
constexpr std::size_t kMaxRun = 258;
constexpr int kLiteralCodes = 286;   // literals, the end of the block, lengths
constexpr int kEndOfBlock = 256;
constexpr int kLengthCodeCount = 19;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which a block's header gives the code lengths of the code-length alphabet.
constexpr std::uint8_t kLengthCodeOrder[kLengthCodeCount] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code (0 to 28, to add to 257) of each run length less 3.
constexpr std::array<std::uint8_t, 256> kLengthSymbol = [] {
  std::array<std::uint8_t, 256> table{};
  int symbol = 0;
  for (int length = 3; length <= 258; ++length) {
    while (symbol < 28 && kLengthBase[symbol + 1] <= length) ++symbol;
    table[length - 3] = static_cast<std::uint8_t>(symbol);
  }
  return table;
}();

// The literal/length code of each token.
constexpr std::array<std::uint16_t, 512> kTokenSymbol = [] {
  std::array<std::uint16_t, 512> table{};
  for (int token = 0; token < 512; ++token) {
    table[token] = static_cast<std::uint16_t>(token < 256 ? token : 257 + kLengthSymbol[token - 256]);
  }
  return table;
}();

// Huffman code lengths for `freq`, none longer than `limit`. At least two symbols get a code,
// so that every code is complete (some inflaters refuse an incomplete one).
void codeLengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
  std::fill_n(lengths, n, 0);
  std::array<std::pair<std::uint32_t, int>, kLiteralCodes> leaves{};
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (freq[i] != 0) leaves[m++] = {freq[i], i};
  }
  for (int i = 0; m < 2; ++i) {
    if (freq[i] == 0) leaves[m++] = {1, i};
  }
  std::sort(leaves.begin(), leaves.begin() + m);
  // Two queues: the leaves by weight, and the nodes made, which come in order of weight too.
  std::array<std::uint64_t, 2 * kLiteralCodes> weight{};
  std::array<int, 2 * kLiteralCodes> parent{};
  for (int k = 0; k < m; ++k) weight[k] = leaves[k].first;
  int leaf = 0;
  int node = m;
  const auto lightest = [&](int made) {
    if (leaf < m && (node >= made || weight[leaf] <= weight[node])) return leaf++;
    return node++;
  };
  for (int made = m; made < 2 * m - 1; ++made) {
    const int a = lightest(made);
    const int b = lightest(made);
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
  }
  std::array<int, 2 * kLiteralCodes> depth{};
  std::array<int, 2 * kLiteralCodes> count{};
  int deepest = 0;
  for (int k = 2 * m - 3; k >= 0; --k) {
    depth[k] = depth[parent[k]] + 1;
    if (k < m) {
      ++count[depth[k]];
      deepest = std::max(deepest, depth[k]);
    }
  }
  // Too deep: a pair of the deepest leaves moves up as one, and a shallower leaf makes room
  // for its partner by becoming a pair itself (the code stays complete).
  for (int i = deepest; i > limit; --i) {
    while (count[i] > 0) {
      int j = i - 2;
      while (count[j] == 0) --j;
      count[i] -= 2;
      count[i - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  int k = 0;  // the rarest symbols get the longest codes
  for (int length = std::min(deepest, limit); length >= 1; --length) {
    for (int c = 0; c < count[length]; ++c) lengths[leaves[k++].second] = static_cast<std::uint8_t>(length);
  }
}

// The canonical codes of `lengths`, bit-reversed: Deflate sends a code's first bit first.
void canonicalCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  int perLength[16] = {};
  for (int i = 0; i < n; ++i) ++perLength[lengths[i]];
  perLength[0] = 0;
  int next[16] = {};
  int code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + perLength[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int length = lengths[i];
    if (length == 0) continue;
    unsigned value = static_cast<unsigned>(next[length]++);
    unsigned reversed = 0;
    for (int b = 0; b < length; ++b, value >>= 1) reversed = reversed << 1 | (value & 1);
    codes[i] = static_cast<std::uint16_t>(reversed);
  }
}

// One symbol of the code-length alphabet with its extra bits.
struct LengthItem {
  std::uint8_t symbol;
  std::uint8_t extra;
  std::uint8_t extraBits;
};

// The code lengths of a block as the code-length alphabet says them (runs of zeros by 17 and
// 18, repeats of the length before by 16).
std::size_t sayLengths(const std::uint8_t* lengths, std::size_t n, LengthItem* items) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t value = lengths[i];
    std::size_t run = 1;
    while (i + run < n && lengths[i + run] == value) ++run;
    i += run;
    if (value == 0) {
      while (run >= 11) {
        const std::size_t r = std::min<std::size_t>(run, 138);
        items[out++] = {18, static_cast<std::uint8_t>(r - 11), 7};
        run -= r;
      }
      if (run >= 3) {
        items[out++] = {17, static_cast<std::uint8_t>(run - 3), 3};
        run = 0;
      }
    } else {
      items[out++] = {value, 0, 0};
      --run;
      while (run >= 3) {
        const std::size_t r = std::min<std::size_t>(run, 6);
        items[out++] = {16, static_cast<std::uint8_t>(r - 3), 2};
        run -= r;
      }
    }
    for (; run > 0; --run) items[out++] = {value, 0, 0};
  }
  return out;
}

// Bits sent first-bit-first into a piece of output, kept in registers through a block. Every
// put stores eight bytes and moves on by the whole ones: no branch, so noise costs no
// mispredictions; the output has room for eight bytes more than it gets.
struct BitSink {
  std::uint64_t bits;
  unsigned count;  // below 8 between puts
  std::uint8_t* out;

  void put(std::uint64_t value, unsigned width) {
    bits |= value << count;
    count += width;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &bits, sizeof bits);
    } else {
      for (int b = 0; b < 8; ++b) out[b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    out += count >> 3;
    bits >>= count & ~7u;
    count &= 7;
  }
};

}  // namespace

RunDeflater::RunDeflater() { tokens_.resize(kBlockBytes); }

void RunDeflater::add(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const std::size_t take = std::min(size, kBlockBytes - pendingBytes_);
    std::uint16_t* out = tokens_.data() + pendingTokens_;
    std::size_t i = 0;
    if (previous_ < 0) {
      previous_ = data[0];
      ++freq_[data[0]];
      *out++ = data[0];
      i = 1;
    }
    auto last = static_cast<std::uint8_t>(previous_);
    std::uint64_t repeated = 0x0101010101010101ull * last;
    while (i < take) {
      if (i + kMinRun <= take) {
        std::uint64_t next;
        std::memcpy(&next, data + i, sizeof next);
        if (next == repeated) {
          const std::size_t end = std::min(size, i + kMaxRun);  // a run may reach past `take`
          std::size_t j = i + kMinRun;
          while (j < end && data[j] == last) ++j;
          const auto token = static_cast<std::uint16_t>(256 + (j - i - 3));
          ++freq_[kTokenSymbol[token]];
          *out++ = token;
          i = j;
          continue;
        }
      }
      last = data[i++];
      repeated = 0x0101010101010101ull * last;
      ++freq_[last];
      *out++ = last;
    }
    previous_ = last;
    pendingTokens_ = static_cast<std::size_t>(out - tokens_.data());
    pendingBytes_ += i;
    data += i;
    size -= i;
    if (pendingBytes_ >= kBlockBytes) writeBlock();
  }
}

void RunDeflater::writeBlock() {
  if (pendingTokens_ == 0) return;
  std::uint32_t* freq = freq_.data();
  freq[kEndOfBlock] = 1;

  // Literal and length codes, then the two distance codes: only distance 1 is used, but a
  // code of one symbol would be incomplete.
  std::uint8_t lengths[kLiteralCodes + 2];
  codeLengths(freq, kLiteralCodes, 15, lengths);
  int literalCount = kLiteralCodes;
  while (literalCount > 257 && lengths[literalCount - 1] == 0) --literalCount;
  lengths[literalCount] = 1;
  lengths[literalCount + 1] = 1;
  std::uint16_t codes[kLiteralCodes] = {};
  canonicalCodes(lengths, literalCount, codes);

  LengthItem items[kLiteralCodes + 2];
  const std::size_t itemCount = sayLengths(lengths, static_cast<std::size_t>(literalCount) + 2, items);
  std::uint32_t lengthFreq[kLengthCodeCount] = {};
  for (std::size_t i = 0; i < itemCount; ++i) ++lengthFreq[items[i].symbol];
  std::uint8_t lengthLengths[kLengthCodeCount];
  codeLengths(lengthFreq, kLengthCodeCount, 7, lengthLengths);
  std::uint16_t lengthCodes[kLengthCodeCount] = {};
  canonicalCodes(lengthLengths, kLengthCodeCount, lengthCodes);
  int sentLengths = kLengthCodeCount;
  while (sentLengths > 4 && lengthLengths[kLengthCodeOrder[sentLengths - 1]] == 0) --sentLengths;

  // Room for the header and the worst case of every token (a 15-bit literal or 21 bits a run).
  scratch_.resize(std::max(scratch_.size(), pendingTokens_ * 3 + 1024));
  BitSink sink{bits_, bitCount_, scratch_.data()};
  sink.put(2 << 1, 3);  // not final, dynamic codes
  sink.put(static_cast<unsigned>(literalCount - 257), 5);
  sink.put(1, 5);  // two distance codes
  sink.put(static_cast<unsigned>(sentLengths - 4), 4);
  for (int i = 0; i < sentLengths; ++i) sink.put(lengthLengths[kLengthCodeOrder[i]], 3);
  for (std::size_t i = 0; i < itemCount; ++i) {
    const LengthItem& item = items[i];
    sink.put(lengthCodes[item.symbol], lengthLengths[item.symbol]);
    if (item.extraBits != 0) sink.put(item.extra, item.extraBits);
  }
  // Each token's bits whole: a literal's code, or a length code, its extra bits and distance
  // code 0 (a single 0 bit: distance 1).
  std::uint32_t tokenBits[512];
  std::uint8_t tokenWidth[512];
  for (unsigned token = 0; token < 512; ++token) {
    const unsigned symbol = kTokenSymbol[token];
    if (token < 256) {
      tokenBits[token] = codes[symbol];
      tokenWidth[token] = lengths[symbol];
    } else {
      const unsigned length = kLengthSymbol[token - 256];
      tokenBits[token] = codes[symbol] | (token - 256 + 3 - kLengthBase[length]) << lengths[symbol];
      tokenWidth[token] = static_cast<std::uint8_t>(lengths[symbol] + kLengthExtra[length] + 1);
    }
  }
  const std::uint16_t* tokens = tokens_.data();
  const std::size_t tokenCount = pendingTokens_;
  for (std::size_t t = 0; t < tokenCount; ++t) sink.put(tokenBits[tokens[t]], tokenWidth[tokens[t]]);
  sink.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
  bits_ = sink.bits;
  bitCount_ = sink.count;
  keep(scratch_.data(), static_cast<std::size_t>(sink.out - scratch_.data()));
  pendingTokens_ = 0;
  pendingBytes_ = 0;
  freq_.fill(0);
}

void RunDeflater::sync() {
  writeBlock();
  std::uint8_t tail[16];
  BitSink sink{bits_, bitCount_, tail};
  sink.put(0, 3);  // not final, stored
  if (sink.count > 0) *sink.out++ = static_cast<std::uint8_t>(sink.bits);
  for (const std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) *sink.out++ = byte;  // length 0, its complement
  bits_ = 0;
  bitCount_ = 0;
  keep(tail, static_cast<std::size_t>(sink.out - tail));
  if (!pieces_.empty()) pieces_.back().resize(used_);
}

// Appends to the output in pieces filled to the brim: a long page's output takes what it
// needs and no more.
void RunDeflater::keep(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (pieces_.empty() || used_ == pieces_.back().size()) {
      pieces_.emplace_back(kPieceBytes);
      used_ = 0;
    }
    const std::size_t take = std::min(size, pieces_.back().size() - used_);
    std::memcpy(pieces_.back().data() + used_, data, take);
    used_ += take;
    data += take;
    size -= take;
  }
}

}  // namespace autotallix

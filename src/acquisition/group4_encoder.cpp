#include "acquisition/group4_encoder.hpp"

#include <algorithm>
#include <cstring>

namespace autotallix {
namespace {

struct Code {
  std::uint32_t bits;
  std::uint8_t length;
};

// Terminating codes for runs 0 to 63 (ITU-T T.4, tables 2 and 3).
constexpr Code kWhiteTerm[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4}, {0x13, 5}, {0x14, 5},
    {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6}, {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7},
    {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7}, {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8},
    {0x03, 8}, {0x1A, 8}, {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8}, {0x0B, 8}, {0x52, 8},
    {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8}, {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8},
    {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8}};
constexpr Code kBlackTerm[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},  {0x05, 6},
    {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},  {0x17, 10}, {0x18, 10},
    {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11}, {0x17, 11}, {0x18, 11}, {0xCA, 12},
    {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12}, {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12},
    {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12}, {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12},
    {0x55, 12}, {0x56, 12}, {0x57, 12}, {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12},
    {0x38, 12}, {0x27, 12}, {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12},
    {0x67, 12}};
// Make-up codes for 64 to 1728 in steps of 64 (index 1 is 64).
constexpr Code kWhiteMakeup[28] = {
    {0, 0},     {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},  {0x68, 8},
    {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},  {0xD6, 9},  {0xD7, 9},  {0xD8, 9},
    {0xD9, 9},  {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},  {0x9A, 9},  {0x18, 6},  {0x9B, 9}};
constexpr Code kBlackMakeup[28] = {
    {0, 0},      {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13},
    {0x6D, 13},  {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13}, {0x75, 13},
    {0x76, 13},  {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13}, {0x5B, 13}, {0x64, 13},
    {0x65, 13}};
// Make-up codes for 1792 to 2560, shared by both colours (index 0 is 1792).
constexpr Code kExtendedMakeup[13] = {{0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, {0x14, 12}, {0x15, 12},
                                      {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12}};

constexpr Code kPass = {0x1, 4};
constexpr Code kHorizontal = {0x1, 3};
// Vertical modes for a1 - b1 from -3 to 3.
constexpr Code kVertical[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1}, {0x03, 3}, {0x03, 6}, {0x03, 7}};
constexpr Code kEol = {0x001, 12};

// Codes gathered in a 64-bit word and stored 32 bits at a time, straight into the output: a
// noisy page has tens of thousands of codes a row's worth of bytes apart.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  /// Room for `bytes` more bytes of codes without a check per code.
  void reserve(std::size_t bytes) {
    if (out_.size() - at_ < bytes) out_.resize(std::max(out_.size() * 2, at_ + bytes));
  }
  // A code of at most 32 bits.
  void put(Code code) {
    buffer_ = (buffer_ << code.length) | code.bits;
    count_ += code.length;
    if (count_ >= 32) {
      count_ -= 32;
      const auto word = static_cast<std::uint32_t>(buffer_ >> count_);
      const std::uint32_t big = __builtin_bswap32(word);
      std::memcpy(out_.data() + at_, &big, 4);
      at_ += 4;
    }
  }
  /// The last bits padded with zeros to a whole byte; the output cut to what was written.
  void flush() {
    reserve(8);
    while (count_ >= 8) {
      count_ -= 8;
      out_[at_++] = static_cast<std::uint8_t>(buffer_ >> count_);
    }
    if (count_ > 0) out_[at_++] = static_cast<std::uint8_t>(buffer_ << (8 - count_));
    count_ = 0;
    out_.resize(at_);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::size_t at_ = 0;
  std::uint64_t buffer_ = 0;
  int count_ = 0;  // bits in buffer_ not yet stored, fewer than 32 between codes
};

void putRun(BitWriter& out, std::uint32_t run, bool black) {
  while (run >= 2560) {
    out.put(kExtendedMakeup[12]);
    run -= 2560;
  }
  if (run >= 64) {
    const std::uint32_t step = run / 64;
    out.put(step <= 27 ? (black ? kBlackMakeup : kWhiteMakeup)[step] : kExtendedMakeup[step - 28]);
    run %= 64;
  }
  out.put((black ? kBlackTerm : kWhiteTerm)[run]);
}

// The changing elements of a row (pixels whose colour differs from the one before; the pixel
// before the first is white), then `width` three times as the end, into `out` (room for
// `width` + 3); returns how many there are before the end.
std::size_t changingElements(const std::uint8_t* row, std::size_t words, std::uint32_t width, std::uint32_t* out) {
  std::size_t count = 0;
  std::uint64_t previous = 0;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t v;
    std::memcpy(&v, row + 8 * w, 8);
    v = __builtin_bswap64(v);
    std::uint64_t changes = v ^ ((v >> 1) | (previous << 63));
    previous = v & 1;
    const auto base = static_cast<std::uint32_t>(w * 64);
    while (changes != 0) {
      const int bit = __builtin_clzll(changes);
      const auto x = base + static_cast<std::uint32_t>(bit);
      if (x >= width) break;
      out[count++] = x;
      changes ^= 0x8000000000000000ull >> bit;
    }
  }
  out[count] = out[count + 1] = out[count + 2] = width;
  return count;
}

// Equal pixels; the bits past the last pixel of the row may differ.
bool sameRow(const std::uint8_t* a, const std::uint8_t* b, std::size_t rowBytes, std::uint32_t width) {
  const std::size_t whole = width / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  if (whole == rowBytes) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF00 >> (width % 8));
  return ((a[whole] ^ b[whole]) & mask) == 0;
}

}  // namespace

std::vector<std::uint8_t> encodeGroup4(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                                       std::uint32_t height) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(height) * 16 + 64);
  BitWriter out(data);
  const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
  const std::size_t words = (rowBytes + 7) / 8;
  // The most a row can take: a code of at most 32 bits for each changing element of the row
  // and of the one above, and the make-up codes of runs longer than 2560.
  const std::size_t rowRoom = 8 * (static_cast<std::size_t>(width) + 4) + 64;
  std::vector<std::uint8_t> row(words * 8, 0);  // the row, padded to whole words
  std::vector<std::uint32_t> elements(2 * (static_cast<std::size_t>(width) + 3), width);
  std::uint32_t* reference = elements.data();  // starts as the all-white row: the end alone
  std::uint32_t* coding = reference + width + 3;
  std::size_t referenceCount = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* line = pixels + y * stride;
    out.reserve(rowRoom);
    if (y > 0 && sameRow(line, line - stride, rowBytes, width)) {
      // A row like the one above (white rows, most of a scanned page): every changing element
      // and the end of the row code as V0, a single 1 bit each.
      for (std::size_t ones = referenceCount + 1; ones > 0;) {
        const auto n = static_cast<std::uint8_t>(std::min<std::size_t>(ones, 32));
        out.put({static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1), n});
        ones -= n;
      }
      continue;
    }
    std::memcpy(row.data(), line, rowBytes);
    const std::size_t codingCount = changingElements(row.data(), words, width, coding);
    std::int64_t a0 = -1;
    unsigned colour = 0;  // of a0: 0 white, 1 black
    std::size_t ia = 0;
    std::size_t ib = 0;
    while (a0 < static_cast<std::int64_t>(width)) {
      while (coding[ia] <= a0) ++ia;
      while (reference[ib] <= a0) ++ib;
      // b1 changes to the colour opposite a0's: an even index changes to black.
      const std::size_t jb = ib + ((ib & 1) != colour ? 1 : 0);
      const std::int64_t a1 = coding[ia];
      const std::int64_t b1 = reference[jb];
      const std::int64_t b2 = reference[jb + 1];
      if (b2 < a1) {
        out.put(kPass);
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        out.put(kVertical[a1 - b1 + 3]);
        a0 = a1;
        colour ^= 1;
      } else {
        const std::int64_t a2 = coding[ia + 1];
        out.put(kHorizontal);
        putRun(out, static_cast<std::uint32_t>(a1 - (a0 < 0 ? 0 : a0)), colour != 0);
        putRun(out, static_cast<std::uint32_t>(a2 - a1), colour == 0);
        a0 = a2;
      }
    }
    std::swap(reference, coding);
    referenceCount = codingCount;
  }
  out.reserve(8);
  out.put(kEol);
  out.put(kEol);
  out.flush();
  return data;
}

}  // namespace autotallix

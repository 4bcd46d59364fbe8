#include "acquisition/blank_page.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace autotallix {
namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kDefaultResolution = 300;  // for a page that gives none

// A punch hole: a round, solid mark of this size whose centre is this near an edge.
constexpr double kHoleSmallest = 4.0;  // mm across
constexpr double kHoleLargest = 10.0;
constexpr double kHoleFromEdge = 25.0;  // mm, its centre from the nearest edge

int luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (77 * r + 150 * g + 29 * b) >> 8; }
int chroma(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return std::max({r, g, b}) - std::min({r, g, b}); }

double resolutionOf(double dpi) { return dpi > 0 ? dpi : kDefaultResolution; }

// The set bits of each byte (a table: the build targets processors without a popcount
// instruction).
constexpr std::array<std::uint8_t, 256> kBitsSet = [] {
  std::array<std::uint8_t, 256> bits{};
  for (int v = 0; v < 256; ++v) bits[v] = static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(v)));
  return bits;
}();

// The ink pixels of each cell along a row of `width` pixels, `isInk(x)` telling each pixel.
template <typename IsInk>
void countCells(std::uint8_t* cells, std::uint32_t across, std::uint32_t cellWidth, std::uint32_t width,
                IsInk isInk) noexcept {
  for (std::uint32_t cx = 0, x = 0; cx < across; ++cx) {
    const std::uint32_t end = std::min(width, x + cellWidth);
    unsigned count = 0;
    for (; x < end; ++x) count += isInk(x);
    cells[cx] = static_cast<std::uint8_t>(count);
  }
}

}  // namespace

struct BlankPageDetector::Layout {
  std::uint32_t cellWidth = 1;  // pixels
  std::uint32_t cellHeight = 1;
  std::uint32_t across = 0;  // cells
  std::uint32_t down = 0;
  double mmPerColumn = 0;
  double mmPerRow = 0;
  // The paper.
  int paper = 255;
  int paperChroma = 0;
  bool blackPaper = false;  // bi-level: black is the paper, white the ink
  // Grey and palette: whether each sample value is ink.
  std::array<std::uint8_t, 256> ink{};
  // Grey: a value is ink when (value - low) mod 256 > span.
  std::uint8_t low = 0;
  std::uint8_t span = 255;
};

BlankPageDetector::BlankPageDetector(const PageImage& page, const BlankPageThresholds& thresholds)
    : page_(page), thresholds_(thresholds), layout_(std::make_unique<Layout>()) {
  Layout& l = *layout_;
  const double xdpi = resolutionOf(page.xResolution), ydpi = resolutionOf(page.yResolution);
  // At least a byte of a bi-level row wide, so that a byte straddles two cells at most.
  l.cellWidth = static_cast<std::uint32_t>(std::clamp(std::lround(xdpi / kMillimetresPerInch), 8L, 255L));
  l.cellHeight = static_cast<std::uint32_t>(std::clamp(std::lround(ydpi / kMillimetresPerInch), 2L, 255L));
  l.across = (page.width + l.cellWidth - 1) / l.cellWidth;
  l.down = (page.height + l.cellHeight - 1) / l.cellHeight;
  l.mmPerColumn = kMillimetresPerInch / xdpi;
  l.mmPerRow = kMillimetresPerInch / ydpi;
  rowInk_.assign(static_cast<std::size_t>(page.height) * l.across, 0);
  counted_ = std::make_unique<std::atomic<bool>[]>(page.height);
  rowHasInk_.assign(page.height, 0);

  // The paper is the commonest level of a sample of some 200 rows, every third pixel.
  const std::uint32_t rowStep = std::max<std::uint32_t>(1, page.height / 200);
  std::array<std::uint32_t, 256> histogram{};
  std::array<std::uint64_t, 3> colourSum{};
  const auto levelOf = [&](const std::uint8_t* row, std::uint32_t x) -> int {
    switch (page.kind) {
      case PageImage::Kind::BlackWhite: return 0;  // sampled by whole bytes below
      case PageImage::Kind::Gray: return row[x];
      case PageImage::Kind::Rgb: return luminance(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
      case PageImage::Kind::Palette: {
        if (row[x] >= page.palette.size()) return 0;
        const auto& c = page.palette[row[x]];
        return luminance(c[0], c[1], c[2]);
      }
    }
    return 0;
  };
  if (page.kind == PageImage::Kind::BlackWhite) {
    // Black or white paper: whichever covers more of the sampled rows.
    std::uint64_t black = 0, sampled = 0;
    for (std::uint32_t y = rowStep / 2; y < page.height; y += rowStep) {
      const std::uint8_t* row = page.pixels.data() + y * page.stride;
      for (std::size_t i = 0; i < page.width / 8; ++i) black += kBitsSet[row[i]];
      if (page.width % 8 != 0) black += kBitsSet[row[page.width / 8] & (0xFF00 >> (page.width % 8))];
      sampled += page.width;
    }
    l.blackPaper = 2 * black > sampled;
    l.paper = l.blackPaper ? 0 : 255;
    return;
  }
  for (std::uint32_t y = rowStep / 2; y < page.height; y += rowStep) {
    const std::uint8_t* row = page.pixels.data() + y * page.stride;
    for (std::uint32_t x = 0; x < page.width; x += 3) ++histogram[levelOf(row, x)];
  }
  // A level's count with its neighbours': sensor noise spreads the paper over a few levels.
  std::uint64_t best = 0;
  for (int v = 0; v < 256; ++v) {
    std::uint64_t around = 0;
    for (int d = std::max(0, v - 3); d <= std::min(255, v + 3); ++d) around += histogram[d];
    if (around > best) {
      best = around;
      l.paper = v;
    }
  }
  // The paper's colour: the mean of the sampled pixels at its level.
  if (page.kind == PageImage::Kind::Rgb || page.kind == PageImage::Kind::Palette) {
    std::uint64_t n = 0;
    for (std::uint32_t y = rowStep / 2; y < page.height; y += rowStep) {
      const std::uint8_t* row = page.pixels.data() + y * page.stride;
      for (std::uint32_t x = 0; x < page.width; x += 3) {
        if (std::abs(levelOf(row, x) - l.paper) > 3) continue;
        const std::uint8_t* c = page.kind == PageImage::Kind::Rgb ? row + 3 * x
                                : row[x] < page.palette.size() ? page.palette[row[x]].data()
                                                               : nullptr;
        if (c == nullptr) continue;
        for (int i = 0; i < 3; ++i) colourSum[i] += c[i];
        ++n;
      }
    }
    if (n > 0) {
      l.paperChroma = chroma(static_cast<std::uint8_t>(colourSum[0] / n), static_cast<std::uint8_t>(colourSum[1] / n),
                             static_cast<std::uint8_t>(colourSum[2] / n));
    }
  }
  const int low = std::max(0, l.paper - thresholds_.darkness);
  const int high = std::min(255, l.paper + thresholds_.darkness);
  l.low = static_cast<std::uint8_t>(low);
  l.span = static_cast<std::uint8_t>(high - low);
  for (int v = 0; v < 256; ++v) {
    if (page.kind == PageImage::Kind::Palette) {
      const bool known = static_cast<std::size_t>(v) < page.palette.size();
      const auto c = known ? page.palette[v] : std::array<std::uint8_t, 3>{0, 0, 0};
      l.ink[v] = std::abs(luminance(c[0], c[1], c[2]) - l.paper) > thresholds_.darkness ||
                 chroma(c[0], c[1], c[2]) - l.paperChroma > thresholds_.colourfulness;
    } else {
      l.ink[v] = std::abs(v - l.paper) > thresholds_.darkness;
    }
  }
}

BlankPageDetector::~BlankPageDetector() = default;

void BlankPageDetector::addRow(std::uint32_t y, const std::uint8_t* row) noexcept {
  if (y >= page_.height || counted_[y].exchange(true, std::memory_order_relaxed)) return;
  countRow(y, row);
}

void BlankPageDetector::addRemainingRows() noexcept {
  for (std::uint32_t y = 0; y < page_.height; ++y) addRow(y, page_.pixels.data() + y * page_.stride);
}

void BlankPageDetector::countRow(std::uint32_t y, const std::uint8_t* row) noexcept {
  const Layout& l = *layout_;
  std::uint8_t* cells = rowInk_.data() + static_cast<std::size_t>(y) * l.across;
  const std::uint32_t width = page_.width;
  rowHasInk_[y] = 1;  // a row found without ink below is passed over by the verdict
  switch (page_.kind) {
    case PageImage::Kind::BlackWhite: {
      // Most bytes of a page hold no ink: eight of them are passed over at once.
      const std::size_t bytes = (width + 7) / 8;
      const std::uint8_t flip = l.blackPaper ? 0xFF : 0x00;
      const auto tail = static_cast<std::uint8_t>(width % 8 == 0 ? 0xFF : 0xFF00 >> (width % 8));
      for (std::size_t i = 0; i < bytes;) {
        if (!l.blackPaper && i + 8 <= bytes) {
          std::uint64_t word;
          std::memcpy(&word, row + i, 8);
          if (word == 0) {
            i += 8;
            continue;
          }
        }
        std::uint8_t byte = row[i] ^ flip;
        if (i + 1 == bytes) byte &= tail;
        if (byte != 0) {
          // A byte's eight pixels lie in one cell or straddle two.
          const auto x = static_cast<std::uint32_t>(i * 8);
          const std::uint32_t cell = x / l.cellWidth;
          const std::uint32_t inFirst = std::min<std::uint32_t>(8, (cell + 1) * l.cellWidth - x);
          const auto firstMask = static_cast<std::uint8_t>(0xFF00 >> inFirst);
          cells[cell] = static_cast<std::uint8_t>(cells[cell] + kBitsSet[byte & firstMask]);
          if (inFirst < 8 && cell + 1 < l.across) {
            cells[cell + 1] = static_cast<std::uint8_t>(cells[cell + 1] + kBitsSet[byte & ~firstMask & 0xFF]);
          }
        }
        ++i;
      }
      return;
    }
    case PageImage::Kind::Gray: {
      // A whole row without ink (the paper between lines) is told at vector speed.
      unsigned any = 0;
      for (std::uint32_t x = 0; x < width; ++x) any += static_cast<std::uint8_t>(row[x] - l.low) > l.span;
      if (any == 0) {
        rowHasInk_[y] = 0;
        return;
      }
      countCells(cells, l.across, l.cellWidth, width,
                 [&](std::uint32_t x) { return static_cast<std::uint8_t>(row[x] - l.low) > l.span; });
      return;
    }
    case PageImage::Kind::Palette:
      countCells(cells, l.across, l.cellWidth, width, [&](std::uint32_t x) { return l.ink[row[x]]; });
      return;
    case PageImage::Kind::Rgb:
      countCells(cells, l.across, l.cellWidth, width, [&](std::uint32_t x) {
        const std::uint8_t* p = row + 3 * x;
        return std::abs(luminance(p[0], p[1], p[2]) - l.paper) > thresholds_.darkness ||
               chroma(p[0], p[1], p[2]) - l.paperChroma > thresholds_.colourfulness;
      });
      return;
  }
}

BlankPageFindings BlankPageDetector::findings() const {
  const Layout& l = *layout_;
  BlankPageFindings found;
  found.paper = page_.kind == PageImage::Kind::BlackWhite ? (l.blackPaper ? 0 : 255) : l.paper;
  const std::size_t cellCount = static_cast<std::size_t>(l.across) * l.down;
  if (cellCount == 0) return found;

  // Inked cells, from the rows' counts.
  std::vector<std::uint32_t> ink(cellCount, 0);
  const std::uint32_t across = l.across;
  for (std::uint32_t y = 0; y < page_.height; ++y) {
    if (!rowHasInk_[y]) continue;
    const std::uint8_t* __restrict counts = rowInk_.data() + static_cast<std::size_t>(y) * across;
    std::uint32_t* __restrict cells = ink.data() + static_cast<std::size_t>(y / l.cellHeight) * across;
    // In blocks of a fixed width, which the compiler turns into vector adds.
    std::uint32_t cx = 0;
    for (; cx + 16 <= across; cx += 16) {
      for (std::uint32_t k = 0; k < 16; ++k) cells[cx + k] += counts[cx + k];
    }
    for (; cx < across; ++cx) cells[cx] += counts[cx];
  }
  enum : std::uint8_t { Clear, Inked, Border, Seen };
  std::vector<std::uint8_t> state(cellCount, Clear);
  for (std::uint32_t cy = 0; cy < l.down; ++cy) {
    const std::uint32_t rows = std::min(l.cellHeight, page_.height - cy * l.cellHeight);
    for (std::uint32_t cx = 0; cx < l.across; ++cx) {
      const std::uint32_t columns = std::min(l.cellWidth, page_.width - cx * l.cellWidth);
      const std::uint32_t count = ink[cy * l.across + cx];
      if (count >= 2 && count * 1000u >= static_cast<std::uint32_t>(thresholds_.cellInk) * rows * columns) {
        state[cy * l.across + cx] = Inked;
      }
    }
  }
  // A cell's distance from the nearest edge, in mm.
  const auto fromEdge = [&](std::uint32_t cx, std::uint32_t cy) {
    const double x = std::min(cx, l.across - 1 - cx) * l.cellWidth * l.mmPerColumn;
    const double y = std::min(cy, l.down - 1 - cy) * l.cellHeight * l.mmPerRow;
    return std::min(x, y);
  };
  // Walks the inked cells joined to (cx, cy), marking them `mark`; `within` limits the walk.
  std::vector<std::uint32_t> stack;
  const auto walk = [&](std::uint32_t start, std::uint8_t mark, auto&& within, auto&& visit) {
    stack.assign(1, start);
    state[start] = mark;
    while (!stack.empty()) {
      const std::uint32_t cell = stack.back();
      stack.pop_back();
      const std::uint32_t cx = cell % l.across, cy = cell / l.across;
      visit(cx, cy);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const std::int64_t nx = static_cast<std::int64_t>(cx) + dx, ny = static_cast<std::int64_t>(cy) + dy;
          if (nx < 0 || ny < 0 || nx >= l.across || ny >= l.down) continue;
          const auto next = static_cast<std::uint32_t>(ny * l.across + nx);
          if (state[next] != Inked || !within(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny))) continue;
          state[next] = mark;
          stack.push_back(next);
        }
      }
    }
  };
  // The border: inked cells joined to an edge, not deeper than `borderDepth`.
  const auto shallow = [&](std::uint32_t cx, std::uint32_t cy) { return fromEdge(cx, cy) <= thresholds_.borderDepth; };
  const auto nothing = [](std::uint32_t, std::uint32_t) {};
  for (std::uint32_t cy = 0; cy < l.down; ++cy) {
    for (std::uint32_t cx = 0; cx < l.across; ++cx) {
      const std::uint32_t cell = cy * l.across + cx;
      const bool edge = cx == 0 || cy == 0 || cx + 1 == l.across || cy + 1 == l.down;
      if (edge && state[cell] == Inked) walk(cell, Border, shallow, nothing);
    }
  }
  // Every other group of inked cells is a speck, a hole or content.
  const auto anywhere = [](std::uint32_t, std::uint32_t) { return true; };
  for (std::uint32_t start = 0; start < cellCount; ++start) {
    if (state[start] != Inked) continue;
    std::uint32_t left = l.across, right = 0, top = l.down, bottom = 0;
    std::uint64_t cells = 0, inkSum = 0;
    walk(start, Seen, anywhere, [&](std::uint32_t cx, std::uint32_t cy) {
      left = std::min(left, cx);
      right = std::max(right, cx);
      top = std::min(top, cy);
      bottom = std::max(bottom, cy);
      ++cells;
      inkSum += ink[cy * l.across + cx];
    });
    const double width = (right - left + 1) * l.cellWidth * l.mmPerColumn;
    const double height = (bottom - top + 1) * l.cellHeight * l.mmPerRow;
    const double longer = std::max(width, height);
    if (longer < thresholds_.smallestMark) {
      found.largestSpeck = std::max(found.largestSpeck, longer);
      continue;
    }
    // A hole is about as wide as high, solid, with its bounding box's corners mostly clear
    // (round, where a square stamp is not).
    const auto inkedAt = [&](std::uint32_t cx, std::uint32_t cy) {
      return 2 * ink[cy * l.across + cx] >= l.cellWidth * l.cellHeight;
    };
    const double boxPixels = static_cast<double>(right - left + 1) * l.cellWidth * (bottom - top + 1) * l.cellHeight;
    const bool holeSized = std::min(width, height) >= kHoleSmallest && longer <= kHoleLargest && longer <= 1.5 * std::min(width, height);
    const bool round = !inkedAt(left, top) && !inkedAt(right, top) && !inkedAt(left, bottom) && !inkedAt(right, bottom);
    const bool solid = inkSum >= 0.45 * boxPixels;
    const bool nearEdge = fromEdge((left + right) / 2, (top + bottom) / 2) <= kHoleFromEdge;
    if (holeSized && round && solid && nearEdge) {
      ++found.holes;
      continue;
    }
    ++found.marks;
    found.largestMark = std::max(found.largestMark, longer);
  }
  found.blank = found.marks == 0;
  return found;
}

BlankPageFindings findBlankPage(const PageImage& page, const BlankPageThresholds& thresholds) {
  BlankPageDetector detector(page, thresholds);
  detector.addRemainingRows();
  return detector.findings();
}

}  // namespace autotallix

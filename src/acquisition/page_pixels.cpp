/*
 * Converts a raw device frame into a page in one of four pixel layouts, and inverts finished
 * pages. makePage leads: it sets the page's geometry, brings samples to 8 bits unless a 1-bit
 * frame already fits, then lets the wanted kind choose the helper that fills the pixels. Helpers
 * rework the frame's own buffer where they can and update its depth and row length, so the steps
 * depend on their order and the frame's contents are not to be relied on afterwards.
 */
#include "acquisition/page_pixels.hpp"

#include <cstring>
#include <unordered_map>

namespace autotallix {
namespace {

constexpr std::uint8_t kThreshold = 128;  // below: black

// The weights add up to 256, so the shift by 8 divides by their sum: white gives 255 * 256 >> 8 =
// 255.
std::uint8_t luminance(const std::uint8_t* rgb) {
  return static_cast<std::uint8_t>((77u * rgb[0] + 150u * rgb[1] + 29u * rgb[2]) >> 8);
}

// 16-bit samples (host order) to their high byte, in place.
void narrowTo8Bit(RawFrame& raw) {
  // Each output byte lands at or before the sample it comes from, so working front to back never
  // overwrites a sample still to be read. Row padding is halved too and stays at the row's end.
  const std::size_t samplesPerLine = raw.bytesPerLine / 2;
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    const std::uint8_t* in = raw.data.data() + y * raw.bytesPerLine;
    std::uint8_t* out = raw.data.data() + y * samplesPerLine;
    for (std::size_t i = 0; i < samplesPerLine; ++i) {
      std::uint16_t v;
      std::memcpy(&v, in + 2 * i, 2);
      out[i] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  raw.bytesPerLine = samplesPerLine;
  raw.depth = 8;
  raw.data.resize(raw.height * raw.bytesPerLine);
}

// 1-bit (set is black) to 8-bit grey.
void widenTo8Bit(RawFrame& raw) {
  PixelBuffer grey(static_cast<std::size_t>(raw.width) * raw.height);
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    const std::uint8_t* in = raw.data.data() + y * raw.bytesPerLine;
    std::uint8_t* out = grey.data() + static_cast<std::size_t>(y) * raw.width;
    for (std::uint32_t x = 0; x < raw.width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
  }
  raw.data = std::move(grey);
  raw.bytesPerLine = raw.width;
  raw.depth = 8;
}

// Rows of `raw` cut to `stride` bytes each (in place when the device padded them).
PixelBuffer tightRows(RawFrame& raw, std::size_t stride) {
  if (raw.bytesPerLine != stride) {
    // Row 0 is already in place. The others move towards the front from the top down, so none is
    // overwritten before it has moved; source and target may overlap, hence memmove. This needs
    // bytesPerLine to be at least stride.
    for (std::uint32_t y = 1; y < raw.height; ++y) {
      std::memmove(raw.data.data() + y * stride, raw.data.data() + y * raw.bytesPerLine, stride);
    }
  }
  raw.data.resize(stride * raw.height);
  return std::move(raw.data);
}

// 8-bit grey or RGB rows to one grey byte a pixel.
PixelBuffer greyOf(RawFrame& raw) {
  if (raw.channels == 1) return tightRows(raw, raw.width);
  PixelBuffer grey(static_cast<std::size_t>(raw.width) * raw.height);
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    const std::uint8_t* in = raw.data.data() + y * raw.bytesPerLine;
    std::uint8_t* out = grey.data() + static_cast<std::size_t>(y) * raw.width;
    for (std::uint32_t x = 0; x < raw.width; ++x) out[x] = luminance(in + 3 * x);
  }
  return grey;
}

// Sets bits for black pixels and never clears one, so the page's pixels must be all zero
// beforehand. A grey value of 127 becomes black, 128 stays white.
void threshold(PageImage& page, const PixelBuffer& grey) {
  for (std::uint32_t y = 0; y < page.height; ++y) {
    const std::uint8_t* in = grey.data() + static_cast<std::size_t>(y) * page.width;
    std::uint8_t* out = page.pixels.data() + y * page.stride;
    for (std::uint32_t x = 0; x < page.width; ++x) {
      if (in[x] < kThreshold) out[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
  }
}

// Exact colours when there are at most 256, else the uniform 6 x 6 x 6 cube.
void quantise(PageImage& page, const RawFrame& raw) {
  std::unordered_map<std::uint32_t, std::uint8_t> exact;
  bool fits = true;
  // A key has only 24 bits, so this start value matches no colour and the first pixel goes through
  // the map. Later, a run of one colour reuses lastIndex without a look-up.
  std::uint32_t last = 0xFFFFFFFF;
  std::uint8_t lastIndex = 0;
  for (std::uint32_t y = 0; y < raw.height && fits; ++y) {
    const std::uint8_t* in = raw.data.data() + y * raw.bytesPerLine;
    std::uint8_t* out = page.pixels.data() + y * page.stride;
    for (std::uint32_t x = 0; x < raw.width; ++x) {
      const std::uint32_t key = (in[3 * x] << 16) | (in[3 * x + 1] << 8) | in[3 * x + 2];
      if (key != last) {
        auto it = exact.find(key);
        if (it == exact.end()) {
          // A 257th colour would need an index beyond one byte. The rows written so far are
          // overwritten by the cube pass below.
          if (exact.size() == 256) {
            fits = false;
            break;
          }
          // The map's size before the insertion is also the colour's place in the palette, because
          // both start empty and grow together.
          it = exact.emplace(key, static_cast<std::uint8_t>(exact.size())).first;
          page.palette.push_back({in[3 * x], in[3 * x + 1], in[3 * x + 2]});
        }
        last = key;
        lastIndex = it->second;
      }
      out[x] = lastIndex;
    }
  }
  if (fits) return;
  page.palette.clear();
  // Blue runs fastest, so levels r, g, b lie at entry 36 * r + 6 * g + b, the index computed
  // below; the two must change together.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        page.palette.push_back({static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                static_cast<std::uint8_t>(51 * b)});
  // Rounds to the nearest of six levels 51 apart: 127 gives 762 / 255 = 2 (102), 128 gives 767 /
  // 255 = 3 (153).
  const auto level = [](std::uint8_t v) { return (v * 5u + 127u) / 255u; };
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    const std::uint8_t* in = raw.data.data() + y * raw.bytesPerLine;
    std::uint8_t* out = page.pixels.data() + y * page.stride;
    for (std::uint32_t x = 0; x < raw.width; ++x) {
      out[x] = static_cast<std::uint8_t>(level(in[3 * x]) * 36 + level(in[3 * x + 1]) * 6 + level(in[3 * x + 2]));
    }
  }
}

}  // namespace

std::size_t tightStride(PageImage::Kind kind, std::uint32_t width) {
  switch (kind) {
    case PageImage::Kind::BlackWhite: return (static_cast<std::size_t>(width) + 7) / 8;
    case PageImage::Kind::Rgb: return static_cast<std::size_t>(width) * 3;
    default: return width;
  }
}

PageImage makePage(RawFrame&& raw, PageImage::Kind kind, double xResolution, double yResolution) {
  PageImage page;
  page.kind = kind;
  page.width = raw.width;
  page.height = raw.height;
  page.stride = tightStride(kind, raw.width);
  page.xResolution = xResolution;
  page.yResolution = yResolution;
  raw.data.resize(raw.bytesPerLine * raw.height);  // a short frame reads as white/black padding

  // A 1-bit frame already has the page's bit order and meaning, so for black and white only the
  // row padding is cut.
  if (raw.depth == 1) {
    if (kind == PageImage::Kind::BlackWhite) {
      page.pixels = tightRows(raw, page.stride);
      return page;
    }
    widenTo8Bit(raw);
  }
  if (raw.depth == 16) narrowTo8Bit(raw);

  switch (kind) {
    case PageImage::Kind::BlackWhite:
      page.pixels.assign(page.stride * page.height, 0);
      threshold(page, greyOf(raw));
      break;
    case PageImage::Kind::Gray:
      page.pixels = greyOf(raw);
      break;
    case PageImage::Kind::Rgb:
      if (raw.channels == 3) {
        page.pixels = tightRows(raw, page.stride);
      } else {
        page.pixels.resize(page.stride * page.height);
        for (std::uint32_t y = 0; y < raw.height; ++y) {
          const std::uint8_t* in = raw.data.data() + y * raw.bytesPerLine;
          std::uint8_t* out = page.pixels.data() + y * page.stride;
          for (std::uint32_t x = 0; x < raw.width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
        }
      }
      break;
    case PageImage::Kind::Palette:
      if (raw.channels == 3) {
        page.pixels.resize(page.stride * page.height);
        quantise(page, raw);
      } else {
        page.pixels = greyOf(raw);
        // The pixels are the grey values themselves, so entry v has to be grey v.
        for (int v = 0; v < 256; ++v) {
          const auto g = static_cast<std::uint8_t>(v);
          page.palette.push_back({g, g, g});
        }
      }
      break;
  }
  return page;
}

void invertPage(PageImage& page) {
  // The indexes stay as they are; only the colours they point to change.
  if (page.kind == PageImage::Kind::Palette) {
    for (auto& entry : page.palette) {
      for (auto& v : entry) v = static_cast<std::uint8_t>(255 - v);
    }
    return;
  }
  // Bits and samples alike: 255 - v is the complement of every bit.
  for (std::uint8_t& v : page.pixels) v = static_cast<std::uint8_t>(~v);
  if (page.kind == PageImage::Kind::BlackWhite && page.width % 8 != 0) {
    // The bits past the last pixel of a row stay clear.
    const auto keep = static_cast<std::uint8_t>(0xFF00 >> (page.width % 8));
    // At width 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the row's last two pixels.
    for (std::uint32_t y = 0; y < page.height; ++y) page.pixels[y * page.stride + page.stride - 1] &= keep;
  }
}

}  // namespace autotallix

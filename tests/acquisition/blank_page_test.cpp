// The blank-page detector: small pages drawn here, of every kind a page can be (bi-level,
// grey, colour, palette), with what a blank back has (noise, holes, dark edges, the faint
// other side) and the least that makes a page worth keeping (a page number, a short line, a
// square stamp where a hole would be, a stroke from the edge inwards); rows handed in from
// several threads as the compression's bands hand them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/blank_page.hpp"
#include "acquisition/page_pixels.hpp"

namespace autotallix {
namespace {

constexpr double kDpi = 300;
constexpr std::uint32_t kWidth = 1000;   // 85 mm
constexpr std::uint32_t kHeight = 1200;  // 102 mm

int px(double mm) { return static_cast<int>(std::lround(mm / 25.4 * kDpi)); }

// A page of one kind, drawn in grey levels and colours.
struct Canvas {
  PageImage page;
  explicit Canvas(PageImage::Kind kind, int paper) {
    page.kind = kind;
    page.width = kWidth;
    page.height = kHeight;
    page.stride = tightStride(kind, kWidth);
    page.xResolution = page.yResolution = kDpi;
    page.pixels.assign(page.stride * kHeight, 0);
    if (kind == PageImage::Kind::Palette) {
      for (int v = 0; v < 256; ++v) {
        const auto g = static_cast<std::uint8_t>(v);
        page.palette.push_back({g, g, g});
      }
      page.palette[1] = {255, 240, 60};  // a highlighter's yellow
    }
    fill(0, 0, kWidth, kHeight, paper);
  }
  void set(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= static_cast<int>(kWidth) || y >= static_cast<int>(kHeight)) return;
    std::uint8_t* row = page.pixels.data() + static_cast<std::size_t>(y) * page.stride;
    const int grey = (77 * r + 150 * g + 29 * b) >> 8;
    switch (page.kind) {
      case PageImage::Kind::BlackWhite:
        if (grey < 128) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        else row[x / 8] &= static_cast<std::uint8_t>(~(0x80 >> (x % 8)));
        break;
      case PageImage::Kind::Gray: row[x] = static_cast<std::uint8_t>(grey); break;
      case PageImage::Kind::Rgb:
        row[3 * x] = static_cast<std::uint8_t>(r);
        row[3 * x + 1] = static_cast<std::uint8_t>(g);
        row[3 * x + 2] = static_cast<std::uint8_t>(b);
        break;
      case PageImage::Kind::Palette:
        row[x] = r == 255 && g == 240 && b == 60 ? 1 : static_cast<std::uint8_t>(std::max(grey, 2));
        break;
    }
  }
  void fill(int x, int y, int w, int h, int grey) { fill(x, y, w, h, grey, grey, grey); }
  void fill(int x, int y, int w, int h, int r, int g, int b) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) set(i, j, r, g, b);
  }
  void disk(int cx, int cy, int radius, int grey) {
    for (int j = -radius; j <= radius; ++j)
      for (int i = -radius; i <= radius; ++i)
        if (i * i + j * j <= radius * radius) set(cx + i, cy + j, grey, grey, grey);
  }
  // Scanner noise: every pixel moved by up to `spread` levels; on a bi-level page, lone specks.
  void noise(int paper, int spread, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-spread, spread);
    std::uniform_int_distribution<int> speck(0, 199);
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
      for (int x = 0; x < static_cast<int>(kWidth); ++x) {
        if (page.kind == PageImage::Kind::BlackWhite) {
          if (speck(random) == 0) set(x, y, 0, 0, 0);
        } else {
          const int v = std::clamp(paper + step(random), 0, 255);
          set(x, y, v, v, v);
        }
      }
    }
  }
};

using Drawing = std::function<void(Canvas&, int paper)>;

struct Case {
  const char* name;
  Drawing draw;
  bool blank;
};

// What is drawn on paper of level `paper` (ink is black on it).
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"clean paper", [](Canvas&, int) {}, true},
      {"scanner noise", [](Canvas& c, int paper) { c.noise(paper, 12, 1); }, true},
      {"two punch holes on a black lid",
       [](Canvas& c, int) {
         c.disk(px(12), px(30), px(3), 10);
         c.disk(px(12), px(80), px(3), 10);
       },
       true},
      {"dark edges",
       [](Canvas& c, int) {
         c.fill(0, 0, kWidth, px(3), 20);
         c.fill(0, 0, px(5), kHeight, 20);
       },
       true},
      {"holes inside dark edges on noise",
       [](Canvas& c, int paper) {
         c.noise(paper, 12, 2);
         c.fill(0, 0, px(4), kHeight, 20);
         c.disk(px(12), px(50), px(3), 10);
       },
       true},
      {"faint other side",
       [](Canvas& c, int paper) {
         for (int line = 0; line < 8; ++line) c.fill(px(10), px(15 + 9 * line), px(60), px(2.5), paper - 30);
       },
       true},
      {"a page number",
       [](Canvas& c, int) { c.fill(px(42), px(95), px(0.4), px(2.5), 0); },
       false},
      {"a short line",
       [](Canvas& c, int) {
         for (int letter = 0; letter < 10; ++letter) c.fill(px(20 + 2.2 * letter), px(40), px(1.4), px(2.2), 0);
       },
       false},
      {"a square stamp where a hole would be", [](Canvas& c, int) { c.fill(px(9), px(40), px(6), px(6), 0); }, false},
      {"a line from the dark edge inwards",
       [](Canvas& c, int) {
         c.fill(0, 0, px(4), kHeight, 20);
         c.fill(0, px(60), px(40), px(0.5), 0);
       },
       false},
      {"a page number on noise beside holes",
       [](Canvas& c, int paper) {
         c.noise(paper, 12, 3);
         c.disk(px(12), px(30), px(3), 10);
         c.fill(px(42), px(95), px(0.4), px(2.5), 0);
       },
       false},
  };
  return table;
}

struct Kind {
  const char* name;
  PageImage::Kind kind;
  int paper;
};

const Kind kKinds[] = {
    {"bi-level", PageImage::Kind::BlackWhite, 255},
    {"grey", PageImage::Kind::Gray, 232},
    {"colour", PageImage::Kind::Rgb, 236},
    {"palette", PageImage::Kind::Palette, 240},
};

TEST(BlankPage, TellsBlankBacksFromPagesWithTheLeastOnThem) {
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases()) {
      // The faint other side is thresholded away on a bi-level scan: the same as clean paper.
      Canvas canvas(kind.kind, kind.paper);
      c.draw(canvas, kind.paper);
      const BlankPageFindings found = findBlankPage(canvas.page);
      EXPECT_EQ(found.blank, c.blank) << kind.name << ", " << c.name << ": " << found.marks << " marks, largest "
                                      << found.largestMark << " mm, " << found.holes << " holes";
    }
  }
}

TEST(BlankPage, ColourAndInvertedInkCount) {
  struct Special {
    const char* name;
    PageImage::Kind kind;
    std::function<void(Canvas&)> draw;
    bool blank;
  };
  const Special specials[] = {
      // Light, but colourful: a highlighter's stroke.
      {"a highlighter stroke", PageImage::Kind::Rgb, [](Canvas& c) { c.fill(px(20), px(50), px(30), px(4), 255, 240, 60); }, false},
      {"a highlighter stroke (palette)", PageImage::Kind::Palette,
       [](Canvas& c) { c.fill(px(20), px(50), px(30), px(4), 255, 240, 60); }, false},
      // Inverted scans: white marks on black paper.
      {"white page number on black", PageImage::Kind::BlackWhite,
       [](Canvas& c) {
         c.fill(0, 0, kWidth, kHeight, 0);
         c.fill(px(42), px(95), px(0.4), px(2.5), 255);
       },
       false},
      {"white page number on black (grey)", PageImage::Kind::Gray,
       [](Canvas& c) {
         c.fill(0, 0, kWidth, kHeight, 15);
         c.fill(px(42), px(95), px(0.4), px(2.5), 250);
       },
       false},
      {"black paper alone", PageImage::Kind::BlackWhite, [](Canvas& c) { c.fill(0, 0, kWidth, kHeight, 0); }, true},
  };
  for (const Special& s : specials) {
    Canvas canvas(s.kind, 236);
    s.draw(canvas);
    EXPECT_EQ(findBlankPage(canvas.page).blank, s.blank) << s.name;
  }
}

TEST(BlankPage, AnEmptyOrTinyPageIsBlank) {
  PageImage empty;
  empty.kind = PageImage::Kind::Gray;
  EXPECT_TRUE(findBlankPage(empty).blank);
  Canvas tiny(PageImage::Kind::BlackWhite, 255);
  tiny.page.width = 3;
  tiny.page.height = 2;
  tiny.page.stride = 1;
  tiny.page.pixels.assign(2, 0xE0);  // all black: black paper
  EXPECT_TRUE(findBlankPage(tiny.page).blank);
}

// The compression hands rows in from its bands' threads, the rows before each band a second
// time: each row counts once, whatever the order.
TEST(BlankPage, RowsFromSeveralThreadsCountOnce) {
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases()) {
      Canvas canvas(kind.kind, kind.paper);
      c.draw(canvas, kind.paper);
      const PageImage& page = canvas.page;
      BlankPageDetector detector(page);
      {
        std::vector<std::jthread> bands;
        for (std::uint32_t band = 0; band < 4; ++band) {
          bands.emplace_back([&, band] {
            const std::uint32_t first = kHeight * band / 4, end = kHeight * (band + 1) / 4;
            for (std::uint32_t y = first >= 40 ? first - 40 : 0; y < end; ++y) {
              detector.addRow(y, page.pixels.data() + y * page.stride);
            }
          });
        }
      }
      const BlankPageFindings threaded = detector.findings();
      const BlankPageFindings whole = findBlankPage(page);
      EXPECT_EQ(threaded.blank, whole.blank) << kind.name << ", " << c.name;
      EXPECT_EQ(threaded.marks, whole.marks) << kind.name << ", " << c.name;
      EXPECT_EQ(threaded.holes, whole.holes) << kind.name << ", " << c.name;
    }
  }
}

}  // namespace
}  // namespace autotallix

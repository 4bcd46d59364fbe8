// The image control and its pixel work on pages made here: replace or append, errors, the
// palette, the threshold.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <thread>

#include "acquisition/image_control.hpp"
#include "acquisition/page_buffer_pool.hpp"
#include "acquisition/page_pixels.hpp"
#include "acquisition/parallel_deflate.hpp"
#include "core/error.hpp"
#include "scripted_scanner.hpp"
#include "support/test_support.hpp"
#include "tiff_check.hpp"

namespace autotallix {
namespace {

int errorNumberOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const RuntimeError& error) {
    return error.number();
  }
  return 0;
}

// Each acquisition gets a file of its own under the first free name; a file or a link left
// at the name is never written into.
TEST(ImageControl, AppendsWithinAnAcquisitionAndStartsAFreshFileForEach) {
  test::TempDir dir;
  const std::string path = (dir / "pages.tif").string();
  std::ofstream(path) << "left by someone else";
  std::ofstream(dir / "victim") << "victim";
  std::filesystem::create_symlink(dir / "victim", dir / "pages_1.tif");
  ImageControl image;
  EXPECT_EQ(image.savedFile(), "");
  image.setAppendImage(true);
  const struct {
    std::uint64_t acquisition;
    const char* file;
    std::size_t pagesAfter;
  } steps[] = {{1, "pages_2.tif", 1}, {1, "pages_2.tif", 2}, {1, "pages_2.tif", 3}, {2, "pages_3.tif", 1},
               {2, "pages_3.tif", 2}};
  for (const auto& step : steps) {
    image.setHDIB(test::blackWhitePage(step.acquisition));
    image.SaveAs(path);
    EXPECT_EQ(image.savedFile(), (dir / step.file).string());
    EXPECT_EQ(test::tiffPages(image.savedFile()).size(), step.pagesAfter);
  }
  image.setAppendImage(false);  // a single-page save starts a file too
  image.SaveAs(path);
  EXPECT_EQ(image.savedFile(), (dir / "pages_4.tif").string());
  EXPECT_EQ(test::tiffPages(image.savedFile()).size(), 1u);
  EXPECT_EQ(test::readFile(path), "left by someone else");
  EXPECT_EQ(test::readFile(dir / "victim"), "victim");
}

// A file that another process put in place of the job's TIFF between two pages is not
// written into.
TEST(ImageControl, AFileSwappedInBetweenPagesIsRefused) {
  test::TempDir dir;
  const std::string path = (dir / "pages.tif").string();
  ImageControl image;
  image.setAppendImage(true);
  image.setHDIB(test::blackWhitePage(1));
  image.SaveAs(path);
  std::filesystem::rename(path, dir / "moved.tif");
  std::ofstream(dir / "victim") << "victim";
  std::filesystem::create_symlink(dir / "victim", path);
  EXPECT_NE(errorNumberOf([&] { image.SaveAs(path); }), 0);
  EXPECT_EQ(test::readFile(dir / "victim"), "victim");
  std::filesystem::remove(path);
  std::filesystem::copy_file(dir / "moved.tif", path);
  EXPECT_EQ(errorNumberOf([&] { image.SaveAs(path); }), err::PathFileAccessError);
  EXPECT_EQ(test::tiffPages(path).size(), 1u);
}

TEST(ImageControl, WithoutAPageInvertAndSaveAreErrors) {
  test::TempDir dir;
  ImageControl image;
  EXPECT_EQ(errorNumberOf([&] { image.Invert(); }), err::InvalidProcedureCall);
  EXPECT_EQ(errorNumberOf([&] { image.SaveAs((dir / "x.tif").string()); }), err::InvalidProcedureCall);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.tif"));
  image.setHDIB(test::blackWhitePage(1));
  EXPECT_EQ(errorNumberOf([&] { image.SaveAs((dir / "missing" / "x.tif").string()); }), err::FileNotFound);
}

// A full disk is said as such, with the system's reason, for a new TIFF and for a page added
// to one; the pages saved before stay readable.
TEST(ImageControl, AFullDiskSaysSo) {
  test::SmallTmpfs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  ImageControl image;
  image.setAppendImage(true);
  image.setHDIB(test::blackWhitePage(1));
  image.SaveAs((disk / "kept.tif").string());
  disk.fill();
  for (const std::uint64_t acquisition : {1u, 2u}) {  // a page added, then a new file
    SCOPED_TRACE(acquisition);
    // Noise: its Group 4 data is far larger than what the last block of a file has to spare.
    auto page = std::const_pointer_cast<PageImage>(test::blackWhitePage(acquisition, 800, 800));
    std::uint32_t noise = 12345;
    for (auto& byte : page->pixels) byte = static_cast<std::uint8_t>((noise = noise * 1103515245u + 12345u) >> 24);
    image.setHDIB(page);
    try {
      image.SaveAs((disk / "kept.tif").string());
      ADD_FAILURE() << "saved on a full disk";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), err::DiskFull);
      EXPECT_NE(error.description().find("No space left on device"), std::string::npos) << error.description();
    }
  }
  disk.release();
  EXPECT_EQ(test::tiffPages(disk / "kept.tif").size(), 1u);
}

TEST(ImageControl, RefreshShowsTheHeldPage) {
  ImageControl image;
  int shown = 0;
  image.onRefresh = [&](const PageImage& page) { shown += static_cast<int>(page.width); };
  image.Refresh();
  image.setHDIB(test::blackWhitePage(1, 24));
  image.Refresh();
  EXPECT_EQ(shown, 24);
}

RawFrame rgbFrame(std::uint32_t width, std::uint32_t height, std::uint32_t colours) {
  RawFrame raw;
  raw.channels = 3;
  raw.width = width;
  raw.height = height;
  raw.bytesPerLine = width * 3 + 2;  // padded rows, as some devices send them
  raw.data.resize(raw.bytesPerLine * height);
  for (std::uint32_t i = 0; i < width * height; ++i) {
    const std::uint32_t colour = (i % colours) * 2654435761u;
    std::uint8_t* p = raw.data.data() + (i / width) * raw.bytesPerLine + 3 * (i % width);
    p[0] = static_cast<std::uint8_t>(colour >> 24);
    p[1] = static_cast<std::uint8_t>(colour >> 16);
    p[2] = static_cast<std::uint8_t>(colour >> 8);
  }
  return raw;
}

TEST(PagePixels, PaletteKeepsFewColoursExactlyAndQuantisesMany) {
  for (std::uint32_t colours : {5u, 256u, 1000u}) {
    SCOPED_TRACE(colours);
    RawFrame raw = rgbFrame(40, 30, colours);
    const RawFrame original = raw;
    const PageImage page = makePage(std::move(raw), PageImage::Kind::Palette, 200, 200);
    ASSERT_LE(page.palette.size(), 256u);
    EXPECT_EQ(page.stride, 40u);
    for (std::uint32_t y = 0; y < page.height; ++y) {
      for (std::uint32_t x = 0; x < page.width; ++x) {
        const auto& entry = page.palette.at(page.pixels[y * page.stride + x]);
        const std::uint8_t* in = original.data.data() + y * original.bytesPerLine + 3 * x;
        for (int k = 0; k < 3; ++k) {
          // Exact up to 256 colours; within half a step of the 6-level cube beyond.
          EXPECT_LE(std::abs(entry[k] - in[k]), colours <= 256 ? 0 : 26);
        }
      }
    }
  }
}

// A page's buffer comes back for a later page of its size when the last holder lets the page
// go, on whatever thread; a few are kept, small ones and other sizes are not taken, and a page
// that outlives its pool is freed as any other. A kept buffer holds what it held (its first
// byte here says which page it was); a fresh one is zeros.
TEST(PageBufferPool, PagesGiveTheirBuffersBackForTheNextPages) {
  auto pool = std::make_shared<PageBufferPool>();
  const std::size_t size = 3 << 20;
  const auto page = [&](std::size_t bytes, std::uint8_t mark) {
    PageImage image;
    image.pixels = pool->take(bytes);
    image.pixels[0] = mark;
    return PageBufferPool::handOut(pool, std::move(image));
  };
  std::vector<PageHandle> pages;
  for (std::uint8_t mark = 1; mark <= 3; ++mark) pages.push_back(page(size, mark));
  std::vector<std::thread> endings;
  for (PageHandle& held : pages) endings.emplace_back([held = std::move(held)]() mutable { held.reset(); });
  for (std::thread& ending : endings) ending.join();
  page(1000, 9).reset();  // not kept: the heap's own
  EXPECT_EQ(pool->take(1000)[0], 0);
  EXPECT_EQ(pool->take(2 * size)[0], 0);  // no kept buffer of that size
  const PixelBuffer first = pool->take(size);
  const PixelBuffer second = pool->take(size);
  EXPECT_NE(first[0], 0);
  EXPECT_NE(second[0], 0);
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(pool->take(size)[0], 0);  // two were kept, the third was freed
  PageHandle outliving = page(size, 4);
  pool.reset();
  EXPECT_EQ(outliving->pixels[0], 4);
  outliving.reset();
}

TEST(PagePixels, GreyBecomesBlackAndWhiteByThreshold) {
  RawFrame raw;
  raw.width = 10;
  raw.height = 1;
  raw.bytesPerLine = 10;
  raw.data = {0, 50, 127, 128, 200, 255, 0, 0, 255, 0};
  const PageImage page = makePage(std::move(raw), PageImage::Kind::BlackWhite, 300, 300);
  ASSERT_EQ(page.pixels.size(), 2u);
  EXPECT_EQ(page.pixels[0], 0b11100011);  // set bits are black
  EXPECT_EQ(page.pixels[1], 0b01000000);
}

}  // namespace
}  // namespace autotallix

namespace autotallix {
namespace {

// Pages of the shapes a G4 coder must get right, decoded again by libtiff.
TEST(Group4, LibtiffDecodesExactlyWhatWasSaved) {
  std::uint32_t seed = 12345;
  const auto random = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const struct {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int pattern;  // 0 white, 1 black, 2 noise, 3 long random runs, 4 rows like the one above, 5 stripes,
                  // 6 blocks of equal rows
  } cases[] = {{"white", 2492, 40, 0},     {"black", 2492, 40, 1},      {"noise", 301, 50, 2},
               {"long runs", 7000, 60, 3}, {"similar rows", 1003, 80, 4}, {"stripes", 65, 30, 5},
               {"one pixel", 1, 3, 2},     {"equal rows", 2492, 60, 6},   {"equal noise rows", 77, 20, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto page = test::blackWhitePage(1, c.width, c.height);
    std::fill(page->pixels.begin(), page->pixels.end(), 0);
    const auto set = [&](std::uint32_t x, std::uint32_t y) {
      page->pixels[y * page->stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    };
    for (std::uint32_t y = 0; y < c.height; ++y) {
      bool black = false;
      std::uint32_t runEnd = 0;
      for (std::uint32_t x = 0; x < c.width; ++x) {
        bool on = false;
        switch (c.pattern) {
          case 1: on = true; break;
          case 2: on = random() & 1; break;
          case 3:
          case 4:
            if (x >= runEnd) {
              black = !black;
              runEnd = x + 1 + random() % (c.pattern == 3 ? 6000 : 40);
            }
            on = black;
            break;
          case 5: on = (x / 3 + y) % 2; break;
          default: break;
        }
        if (c.pattern >= 6) on = c.pattern == 6 ? (x / 100 + y / 10) % 2 : random() % 3 == 0;
        if (c.pattern == 7 && y % 4 != 0) on = page->pixels[(y - 1) * page->stride + x / 8] & (0x80 >> (x % 8));
        if (c.pattern == 4 && y > 0 && random() % 8 != 0) {
          on = page->pixels[(y - 1) * page->stride + x / 8] & (0x80 >> (x % 8));
        }
        if (on) set(x, y);
      }
    }
    // Devices leave whatever they like in the bits past a row's last pixel.
    const std::vector<std::uint8_t> clean(page->pixels.begin(), page->pixels.end());
    if (c.width % 8 != 0) {
      for (std::uint32_t y = 0; y < c.height; ++y) {
        page->pixels[y * page->stride + page->stride - 1] |= static_cast<std::uint8_t>(random() & (0xFF >> (c.width % 8)));
      }
    }
    ImageControl image;
    image.setHDIB(page);
    image.SaveAs((dir / "g4.tif").string());
    const auto pages = test::tiffPages(dir / "g4.tif");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].compression, "CCITT Group 4");
    EXPECT_EQ(test::tiffPixels(dir / "g4.tif", 0), clean);
  }
}


// Grey, colour and palette pages through the Deflate strip, small enough for one band and
// large enough for several, with rows that repeat across the cuts between bands; zlib and
// libtiff (which checks the stream's Adler-32) must read back exactly the page. The predictor
// is used where it makes the samples smaller: on the gradient, not on noise.
TEST(DeflateStrip, OneStreamWhateverTheBands) {
  std::uint32_t seed = 777;
  const auto random = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  constexpr const char* kNone = "none 1 (0x1)";
  constexpr const char* kHorizontal = "horizontal differencing 2 (0x2)";
  const struct {
    const char* name;
    PageImage::Kind kind;
    std::uint32_t width;
    std::uint32_t height;
    int pattern;            // 0 noise, 1 gradient, 2 a few noise rows repeated down the page
    const char* predictor;  // as tiffinfo names it; null: either
  } cases[] = {{"empty rows", PageImage::Kind::Gray, 1, 1, 0, kNone},
               {"small grey", PageImage::Kind::Gray, 300, 200, 1, kHorizontal},
               {"grey bands", PageImage::Kind::Gray, 2490, 3540, 2, nullptr},
               {"colour noise", PageImage::Kind::Rgb, 1500, 1800, 0, kNone},
               {"colour bands", PageImage::Kind::Rgb, 2490, 3540, 2, nullptr},
               {"palette bands", PageImage::Kind::Palette, 2490, 3540, 2, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = std::make_shared<PageImage>();
    page->kind = c.kind;
    page->width = c.width;
    page->height = c.height;
    page->stride = tightStride(c.kind, c.width);
    page->xResolution = page->yResolution = 300;
    page->pixels.resize(page->stride * c.height);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      std::uint8_t* row = page->pixels.data() + y * page->stride;
      for (std::size_t i = 0; i < page->stride; ++i) {
        row[i] = c.pattern == 1 ? static_cast<std::uint8_t>(i + y) : random();
      }
      if (c.pattern == 2 && y >= 7) std::copy_n(row - 7 * page->stride, page->stride, row);
    }
    if (c.kind == PageImage::Kind::Palette) {
      for (int v = 0; v < 256; ++v) page->palette.push_back({static_cast<std::uint8_t>(v), 0, static_cast<std::uint8_t>(255 - v)});
    }

    const std::vector<std::uint8_t> pixels(page->pixels.begin(), page->pixels.end());
    std::string stream;
    ASSERT_TRUE(deflateRows([&](std::uint32_t y, std::uint8_t*) { return page->pixels.data() + y * page->stride; },
                            c.height, page->stride, [&](const std::uint8_t* data, std::size_t size) {
                              stream.append(reinterpret_cast<const char*>(data), size);
                              return true;
                            }));
    std::vector<std::uint8_t> inflated(page->pixels.size() + 1);
    uLongf length = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &length, reinterpret_cast<const Bytef*>(stream.data()), stream.size()), Z_OK);
    inflated.resize(length);
    EXPECT_TRUE(inflated == pixels);

    test::TempDir dir;
    ImageControl image;
    image.setHDIB(page);
    image.SaveAs((dir / "page.tif").string());
    EXPECT_TRUE(test::tiffPixels(dir / "page.tif", 0) == pixels);
    const std::vector<test::TiffPage> pages = test::tiffPages(dir / "page.tif");
    ASSERT_EQ(pages.size(), 1u);
    if (c.predictor != nullptr) {
      EXPECT_EQ(pages[0].predictor, c.predictor);
    }
  }
}

}  // namespace
}  // namespace autotallix

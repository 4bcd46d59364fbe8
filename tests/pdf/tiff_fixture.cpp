/*
 * Writes TIFF pages filled with a computed pattern, and turns TIFFs and rendered PDF pages into
 * pixel buffers that can be compared. On the writing side a page description becomes tags first,
 * then strips or tiles packed by one lambda, then a finished directory. On the reading side, three
 * external renderers leave a TIFF in a scratch folder and hand it to the same RGB reader, so their
 * results share one layout. Failures in libtiff calls that are checked, and in the external
 * commands, surface as std::runtime_error.
 */
#include "pdf/tiff_fixture.hpp"

#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/test_support.hpp"

namespace autotallix::test {

namespace {

// A pattern with edges, gradients and flat areas, different for each sample.
std::uint32_t sampleAt(std::uint32_t x, std::uint32_t y, int s, int page, int bits, bool bitonal) {
  // The first test gives blocks 3 wide and 5 high, shifted by the page number; the second scatters
  // single dots. At x=5, y=9 on page 0 the first sum is 1+1=2, no hit, but 25+63=88 divides by 11,
  // so the sample is 1.
  if (bitonal) return ((x / 3 + y / 5 + page) % 4 == 0 || (x * x + y * 7) % 11 == 0) ? 1 : 0;
  const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
  // With 8 bits, x=10, y=4, sample 1 and page 0 give 90 + 16 + 14 = 120.
  const std::uint32_t v = (x * (7 + 2 * s) + y * (3 + s) + (x ^ y) * s + page * 31) % (max + 1);
  // Repeats the low byte in both halves: 120 becomes 30840, 0x7878.
  if (bits == 16) return (v & 0xFF) * 257;  // values that read the same at 8 bits
  return v;
}

// Takes libtiff's convention that 0 is failure; calls that return a size or -1 are compared with 0
// by the caller first.
void check(int ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("libtiff: ") + what);
}

}  // namespace

void writeTiff(const std::string& path, const std::vector<TiffFixturePage>& pages) {
  // Byte order belongs to the whole file, so the first page decides it and the flag on later pages
  // has no effect. An empty list opens as little-endian.
  TIFF* tif = TIFFOpen(path.c_str(), pages.empty() || !pages[0].bigEndian ? "wl" : "wb");
  check(tif != nullptr, "open");
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const TiffFixturePage& f = pages[p];
    const int spp = f.samplesPerPixel + (f.alpha ? 1 : 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, f.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, f.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, f.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, f.planar);
    TIFFSetField(tif, TIFFTAG_FILLORDER, f.fillOrder);
    if (f.alpha) {
      const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (f.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // The number is written unconverted: with a resolution unit of 3, centimetres, 72 means 72
    // pixels per centimetre.
    if (f.dpi > 0) {
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, f.dpi);
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, f.dpi);
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, f.resolutionUnit);
    }
    const bool jpegYCbCr = f.compression == COMPRESSION_JPEG && f.photometric == PHOTOMETRIC_YCBCR;
    // Must come before the JPEG, predictor and Group 3 tags below: libtiff knows those only once
    // the codec that owns them has been chosen.
    check(TIFFSetField(tif, TIFFTAG_COMPRESSION, f.compression), "compression");
    if (f.compression == COMPRESSION_JPEG) {
      TIFFSetField(tif, TIFFTAG_JPEGQUALITY, f.jpegQuality ? f.jpegQuality : 90);
      if (jpegYCbCr) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        // Lets libtiff take full RGB pixels and do the YCbCr conversion and subsampling itself, so
        // fillRows can pack three samples per pixel as for other images.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      }
    }
    if (f.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, f.predictor);
    if (f.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, f.group3Options);
    if (f.photometric == PHOTOMETRIC_PALETTE) {
      // libtiff reads this many entries from each array, going by the bits per sample set above:
      // 16 for 4 bits, 256 for 8.
      const std::size_t n = std::size_t{1} << f.bitsPerSample;
      std::vector<std::uint16_t> r(n), g(n), b(n);
      for (std::size_t i = 0; i < n; ++i) {
        // The colour map holds 16-bit values, and 257 spreads 0..255 over 0..65535. Entry 5 gets
        // red 9, green 33 and blue 250 before that scaling.
        r[i] = static_cast<std::uint16_t>(((i * 53) % 256) * 257);
        g[i] = static_cast<std::uint16_t>(((i * 101 + 40) % 256) * 257);
        b[i] = static_cast<std::uint16_t>((255 - i % 256) * 257);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    const bool bitonal = f.bitsPerSample == 1;
    // Separate planes are written one sample at a time, so a row then holds one sample per pixel;
    // otherwise a single pass interleaves them all.
    const int planes = f.planar == PLANARCONFIG_SEPARATE ? spp : 1;
    const int perPlane = planes > 1 ? 1 : spp;
    // Packs the w by h block at (x0, y0) into the buffer, each row starting on a byte. A 67-pixel
    // bitonal row takes (67+7)/8 = 9 bytes.
    auto fillRows = [&](std::vector<std::uint8_t>& buffer, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                        std::uint32_t h, int plane) {
      const std::size_t rowBytes = (static_cast<std::size_t>(w) * perPlane * f.bitsPerSample + 7) / 8;
      // Zeroing matters beyond the size: samples under 8 bits are OR-ed in, and the buffer is
      // reused from block to block.
      buffer.assign(rowBytes * h, 0);
      for (std::uint32_t y = 0; y < h; ++y) {
        std::size_t bit = 0;
        for (std::uint32_t x = 0; x < w; ++x) {
          for (int s = 0; s < perPlane; ++s, bit += f.bitsPerSample) {
            const int sample = planes > 1 ? plane : s;
            // Tiles at the right and bottom edges reach past the image and are padded with 0: at
            // width 67 and tile size 32, the third tile covers columns 64 to 95, of which 67 to 95
            // are padding.
            const std::uint32_t v = (x0 + x < f.width && y0 + y < f.height)
                                        ? sampleAt(x0 + x, y0 + y, sample, static_cast<int>(p), f.bitsPerSample, bitonal)
                                        : 0;
            std::uint8_t* row = buffer.data() + y * rowBytes;
            if (f.bitsPerSample == 16) {
              const auto v16 = static_cast<std::uint16_t>(v);
              // Stored in the host's byte order; libtiff swaps the bytes when the file's order
              // differs.
              std::memcpy(row + bit / 8, &v16, 2);
            } else if (f.bitsPerSample == 8) {
              row[bit / 8] = static_cast<std::uint8_t>(v);
            } else {
              // Fills from the high bit down, and libtiff reverses the bits for the other fill
              // order. A 4-bit sample at bit 4 shifts by 0, a 1-bit sample at bit 10 goes to byte
              // 1 shifted by 5. The width must divide 8, or a sample would cross a byte.
              row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - f.bitsPerSample - bit % 8));
            }
          }
        }
      }
    };
    std::vector<std::uint8_t> buffer;
    if (f.tileSize) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, f.tileSize);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, f.tileSize);
      for (int plane = 0; plane < planes; ++plane) {
        for (std::uint32_t y = 0; y < f.height; y += f.tileSize) {
          for (std::uint32_t x = 0; x < f.width; x += f.tileSize) {
            fillRows(buffer, x, y, f.tileSize, f.tileSize, plane);
            // The tile number depends on the tile size and planar tags, so they have to be set by
            // now.
            const auto tile = TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane));
            check(TIFFWriteEncodedTile(tif, tile, buffer.data(), static_cast<tmsize_t>(buffer.size())) >= 0, "tile");
          }
        }
      }
    } else {
      const std::uint32_t rows = f.rowsPerStrip ? f.rowsPerStrip : f.height;
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
      // Rounds up: 45 rows in strips of 16 make 3 strips, the last with 13 rows.
      const std::uint32_t stripsPerPlane = (f.height + rows - 1) / rows;
      for (int plane = 0; plane < planes; ++plane) {
        for (std::uint32_t s = 0; s < stripsPerPlane; ++s) {
          const std::uint32_t y = s * rows;
          fillRows(buffer, 0, y, f.width, std::min(rows, f.height - y), plane);
          // Strips are numbered through one plane after the other: with 3 per plane, the first
          // strip of plane 1 is number 3.
          check(TIFFWriteEncodedStrip(tif, plane * stripsPerPlane + s, buffer.data(),
                                      static_cast<tmsize_t>(buffer.size())) >= 0,
                "strip");
        }
      }
    }
    // Ends the page and starts an empty directory, which is why the loop sets the tags anew for
    // each page.
    check(TIFFWriteDirectory(tif), "directory");
  }
  TIFFClose(tif);
}

// Pages count from 0.
RgbImage readRgb(const std::string& tiffPath, int page) {
  TIFF* tif = TIFFOpen(tiffPath.c_str(), "r");
  check(tif != nullptr, "open for reading");
  check(TIFFSetDirectory(tif, static_cast<tdir_t>(page)), "directory");
  RgbImage image;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &image.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &image.height);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(image.width) * image.height);
  // Asks for the top row first; libtiff's plain RGBA call would put the bottom row first.
  check(TIFFReadRGBAImageOriented(tif, image.width, image.height, raster.data(), ORIENTATION_TOPLEFT, 0), "RGBA");
  TIFFClose(tif);
  image.rgb.resize(raster.size() * 3);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    // The macros pick channels out of the packed word whatever the host's byte order; alpha is
    // dropped.
    image.rgb[i * 3] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    image.rgb[i * 3 + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    image.rgb[i * 3 + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
  }
  return image;
}

// Reads by scanline, without colour conversion, so CMYK values stay as stored. This needs a file
// in strips, since libtiff has no scanline access to tiles.
std::vector<std::uint8_t> readSamples8(const std::string& tiffPath) {
  TIFF* tif = TIFFOpen(tiffPath.c_str(), "r");
  check(tif != nullptr, "open for reading");
  std::uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  const tmsize_t row = TIFFScanlineSize(tif);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(row) * height);
  for (std::uint32_t y = 0; y < height; ++y) check(TIFFReadScanline(tif, samples.data() + y * row, y, 0) >= 0, "row");
  TIFFClose(tif);
  return samples;
}

RgbImage renderPage(const std::string& pdfPath, int page, double dpi, const std::string& scratchDir) {
  const std::string base = scratchDir + "/render";
  // The page number counts from 0 here and from 1 in pdftocairo. With -singlefile the output name
  // gets no page number, just ".tif". Later calls with the same scratch folder overwrite it.
  const std::string command = "pdftocairo -tiff -singlefile -r " + std::to_string(dpi) + " -f " +
                              std::to_string(page + 1) + " -l " + std::to_string(page + 1) + " '" + pdfPath + "' '" +
                              base + "' 2>&1";
  std::string output;
  if (run(command, &output) != 0) throw std::runtime_error("pdftocairo failed: " + output);
  return readRgb(base + ".tif", 0);
}

RgbImage renderWithGhostscript(const std::string& pdfPath, int page, double dpi, const std::string& scratchDir) {
  const std::string out = scratchDir + "/gs-render.tif";
  const std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiff24nc -r" + std::to_string(dpi) +
                              " -dFirstPage=" + std::to_string(page + 1) + " -dLastPage=" + std::to_string(page + 1) +
                              " -o '" + out + "' '" + pdfPath + "' 2>&1";
  std::string output;
  if (run(command, &output) != 0) throw std::runtime_error("gs failed: " + output);
  return readRgb(out, 0);
}

RgbImage imageMagickView(const std::string& tiffPath, const std::string& scratchDir) {
  const std::string out = scratchDir + "/magick-view.tif";
  std::string output;
  // "[0]" picks the first page. The background must be set before -flatten, which lays transparent
  // pixels on it; truecolor at depth 8 keeps grey pages from being written as grey.
  if (run("convert '" + tiffPath + "[0]' -auto-orient +repage -background white -flatten -alpha off -type truecolor -depth 8 "
          "-compress none '" + out + "' 2>&1",
          &output) != 0) {
    throw std::runtime_error("convert failed: " + output);
  }
  return readRgb(out, 0);
}

Difference compare(const RgbImage& a, const RgbImage& b, int tolerance) {
  Difference d;
  if (a.width != b.width || a.height != b.height) {
    // The counts stay 0 here, so a caller has to look at sameSize as well before taking the images
    // as equal.
    d.sameSize = false;
    return d;
  }
  for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
    int worst = 0;
    // A pixel counts once, by its worst channel: (10, 20, 30) against (12, 20, 25) gives 5, over a
    // tolerance of 4.
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
    if (worst > tolerance) ++d.pixels;
    // Takes in differences within the tolerance too.
    d.largest = std::max(d.largest, worst);
  }
  return d;
}

TiffFixturePage scannedLetterPage() {
  TiffFixturePage page;
  page.width = 850;
  page.height = 1100;
  page.dpi = 100;
  page.bitsPerSample = 1;
  // Here 1 is black, so the ones of the bitonal pattern are the ink.
  page.photometric = PHOTOMETRIC_MINISWHITE;
  page.compression = COMPRESSION_CCITTFAX4;
  return page;
}

}  // namespace autotallix::test

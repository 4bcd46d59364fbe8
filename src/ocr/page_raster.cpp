/*
 * Turns the image objects drawn on a PDF page into one raster, in two stages that meet in
 * `ImageSamples`. `readPageImages` checks the image dictionaries, picks an `ImageCoding` for each
 * image and copies the raw stream bytes; `pageRaster` works on those copies alone, decoding them
 * through `imageRaster` and, where several images share a grid, pasting them onto one white page.
 * `imageRaster` empties the data it has used, so a set of samples serves one `pageRaster` call.
 * `softenedForReading` and `bandsForWorkers` stand apart and depend only on their arguments. Input
 * that cannot be used ends in `fail`, which throws.
 */
#include "ocr/page_raster.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/error.hpp"
#include "pdf/tiff_seek.hpp"

namespace autotallix {

namespace {

// The largest raster the recogniser is given: an A4 page at 1200 dpi in grey.
constexpr std::uint64_t kMaxPixels = std::uint64_t{150} << 20;

[[noreturn]] void fail(const std::string& what) { throw RuntimeError(err::PdfError, what); }

// An object that is not a name gives an empty string, which matches none of the names compared
// against it, so callers need no type check first.
std::string nameOf(QPDFObjectHandle object) { return object.isName() ? object.getName() : std::string(); }

// The number of components of a colour space given by name or array; the palette of an
// Indexed space goes to `image`.
int colourComponents(QPDFObjectHandle space, ImageSamples& image, int depth = 0) {
  // A result of 0 means a colour space that is not supported; the caller turns it into an error.
  const std::string name = nameOf(space);
  if (name == "/DeviceGray" || name == "/CalGray" || name == "/G") return 1;
  if (name == "/DeviceRGB" || name == "/CalRGB" || name == "/RGB") return 3;
  if (name == "/DeviceCMYK" || name == "/CMYK") return 4;
  // The depth limit ends the recursion for an Indexed space whose base is again an array: the
  // image's own space is depth 0, its base depth 1, and an array at depth 2 is no longer opened.
  if (space.isArray() && space.getArrayNItems() >= 1 && depth < 2) {
    const std::string family = nameOf(space.getArrayItem(0));
    if (family == "/CalGray") return 1;
    if (family == "/CalRGB") return 3;
    // The profile itself is not read, only its component count. A count other than 1, 3 or 4 falls
    // through to the 0 at the end, because the grey conversion knows just these three.
    if (family == "/ICCBased" && space.getArrayNItems() >= 2 && space.getArrayItem(1).isStream()) {
      QPDFObjectHandle n = space.getArrayItem(1).getDict().getKey("/N");
      if (n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 3 || n.getIntValue() == 4)) {
        return static_cast<int>(n.getIntValue());
      }
    }
    if ((family == "/Indexed" || family == "/I") && space.getArrayNItems() == 4) {
      // The base space gets a throwaway `ImageSamples`, so that a palette found there shows the
      // base to be Indexed itself, which is refused below, and does not mix with this image's
      // palette.
      ImageSamples base;
      const int components = colourComponents(space.getArrayItem(1), base, depth + 1);
      QPDFObjectHandle lookup = space.getArrayItem(3);
      if (lookup.isStream()) {
        const std::shared_ptr<Buffer> data = lookup.getStreamData(qpdf_dl_generalized);
        image.palette.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
      } else if (lookup.isString()) {
        image.palette = lookup.getStringValue();
      }
      if (components == 0 || !base.palette.empty() || image.palette.empty()) return 0;
      // The two counts differ: an RGB palette has 3 components an entry, while the image itself
      // has one sample a pixel, the index, hence the 1 returned.
      image.paletteComponents = components;
      return 1;
    }
  }
  return 0;
}

// A single dictionary is returned whatever the index; an array is read by position, and an index
// past its end gives null, which callers treat as no parameters.
QPDFObjectHandle parmsOf(QPDFObjectHandle dict, std::size_t index) {
  QPDFObjectHandle parms = dict.getKey("/DecodeParms");
  if (parms.isArray()) parms = index < static_cast<std::size_t>(parms.getArrayNItems()) ? parms.getArrayItem(static_cast<int>(index)) : QPDFObjectHandle::newNull();
  return parms;
}

// Describes the image and copies its bytes without decoding them. The colour space and sample
// depth are settled before the filters, because the choice of decoder compares the predictor's
// parameters with them.
ImageSamples readImage(const PlacedImage& placed) {
  ImageSamples image;
  image.matrix = placed.matrix;
  QPDFObjectHandle stream = placed.image;
  QPDFObjectHandle dict = stream.getDict();
  const auto integer = [&](const char* key) {
    QPDFObjectHandle value = dict.getKey(key);
    return value.isInteger() ? value.getIntValue() : 0;
  };
  // The sizes are compared before they are narrowed to int. A missing or non-integer key reads as
  // 0 and so fails here too.
  if (integer("/Width") <= 0 || integer("/Height") <= 0 || integer("/Width") > 1 << 20 || integer("/Height") > 1 << 20) {
    fail("an image without a usable size");
  }
  image.width = static_cast<int>(integer("/Width"));
  image.height = static_cast<int>(integer("/Height"));
  const bool mask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  // A mask is one bit and one component whatever else its dictionary says, so its colour space is
  // not looked up.
  image.bitsPerComponent = mask ? 1 : static_cast<int>(integer("/BitsPerComponent"));
  image.components = mask ? 1 : colourComponents(dict.getKey("/ColorSpace"), image);
  if (image.components == 0) fail("an image in a colour space that text recognition does not read");
  const int bpc = image.bitsPerComponent;
  // A missing depth has become 0 by now and is refused here, so later shifts and divisions by the
  // depth see only these five values.
  if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) fail("an image of " + std::to_string(bpc) + " bits a sample");
  QPDFObjectHandle decode = dict.getKey("/Decode");
  if (decode.isArray() && decode.getArrayNItems() >= 2 && decode.getArrayItem(0).isNumber() &&
      decode.getArrayItem(1).isNumber()) {
    // Only the first pair of the array is looked at: [1 0] gives 1 > 0 and sets the flag, [0 1]
    // does not. Other ranges are not applied.
    const bool swapped = decode.getArrayItem(0).getNumericValue() > decode.getArrayItem(1).getNumericValue();
    // A mask paints its 0 samples unless Decode says [1 0]; gray and colour show 0 as dark.
    image.invert = swapped;
  }

  QPDFObjectHandle filter = dict.getKey("/Filter");
  std::vector<std::string> filters;
  if (filter.isName()) filters.push_back(filter.getName());
  for (int i = 0; filter.isArray() && i < filter.getArrayNItems(); ++i) filters.push_back(nameOf(filter.getArrayItem(i)));
  for (const std::string& f : filters) {
    // Fax data inside a chain is refused because the libtiff path hands over the stream's bytes as
    // they stand, and an outer filter would still be wrapped around them.
    if (f == "/JBIG2Decode" || f == "/JPXDecode" || ((f == "/CCITTFaxDecode" || f == "/CCF") && filters.size() > 1)) {
      fail("an image compressed with " + f.substr(1) + ", which text recognition does not read");
    }
  }
  // The first set of parameters is enough: the values read through `parm` decide something only
  // when there is a single filter. A chain keeps its whole parameter entry as text further down.
  QPDFObjectHandle parms = parmsOf(dict, 0);
  const auto parm = [&](const char* key, long long fallback) {
    QPDFObjectHandle value = parms.isDictionary() ? parms.getKey(key) : QPDFObjectHandle::newNull();
    // Booleans become 1 or 0, so flags such as /BlackIs1 and numbers such as /K go through the
    // same lookup; anything else takes the fallback.
    return value.isInteger() ? value.getIntValue() : value.isBool() ? (value.getBoolValue() ? 1 : 0) : fallback;
  };
  // Stays empty for a chain of filters, which therefore matches no single coding below and ends as
  // `Other`.
  const std::string only = filters.size() == 1 ? filters[0] : std::string();
  if (filters.empty()) {
    image.coding = ImageCoding::Plain;
  } else if (only == "/CCITTFaxDecode" || only == "/CCF") {
    if (bpc != 1 || image.components != 1) fail("fax data that is not one bit a pixel");
    image.coding = ImageCoding::Fax;
    image.faxK = static_cast<int>(parm("/K", 0));
    image.faxBlackIs1 = parm("/BlackIs1", 0) != 0;
    image.faxByteAlign = parm("/EncodedByteAlign", 0) != 0;
    // Without /Columns the filter's default of 1728 applies, so an image 2480 pixels wide that
    // lacks the key is refused. The TIFF built later states only the image's width, and rows of
    // another length would be decoded out of step.
    if (parm("/Columns", 1728) != image.width) fail("fax data whose columns differ from the image's width");
  } else {
    // TIFF's own codings, as the conversion passes them through, go to libtiff's decoders.
    const long long predictor = parm("/Predictor", 1);
    const int components = image.palette.empty() ? image.components : 1;
    // Predictor 2 is left to libtiff only if its parameters describe the image's own rows, since
    // the TIFF wrapper is built from the image's size and depth. The fallbacks 1, 8 and 1 are the
    // filter's defaults. PNG predictors, 10 and up, go to qpdf.
    const bool tiffPredictor = predictor == 1 || (predictor == 2 && parm("/Colors", 1) == components &&
                                                  parm("/BitsPerComponent", 8) == bpc &&
                                                  parm("/Columns", 1) == image.width);
    // Libtiff's decoder expects the early code change, which is also the default in PDF; a stream
    // with /EarlyChange 0 is left to qpdf.
    const bool lzw = (only == "/LZWDecode" || only == "/LZW") && parm("/EarlyChange", 1) == 1;
    const bool flate = only == "/FlateDecode" || only == "/Fl";
    if ((lzw || flate) && tiffPredictor) {
      image.coding = lzw ? ImageCoding::Lzw : ImageCoding::Flate;
      image.predictor = predictor == 2;
    } else {
      image.coding = ImageCoding::Other;
      // Kept as text rather than as object handles, so that the decoding thread can parse them
      // into a document of its own.
      image.filter = filter.unparseResolved();
      image.decodeParms = dict.getKey("/DecodeParms").unparseResolved();
    }
  }
  // The raw bytes are copied, still encoded. After this the samples hold nothing that belongs to
  // the PDF.
  const std::shared_ptr<Buffer> data = stream.getRawStreamData();
  image.data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  return image;
}

// --- decoding: with libtiff, from memory, or with qpdf --------------------------------------

std::uint64_t rowBytesOf(const ImageSamples& image, int components) {
  // Rows are padded to whole bytes: 5 pixels of 3 components at 4 bits are 60 bits, and (60 + 7) /
  // 8 gives 8 bytes. The product is taken in 64 bits.
  return (static_cast<std::uint64_t>(image.width) * components * image.bitsPerComponent + 7) / 8;
}

// The state behind libtiff's callbacks: the file's bytes, the read position that reading and
// seeking share, and the first error message.
struct MemoryTiff {
  std::string bytes;
  std::uint64_t position = 0;
  std::string errors;
};

MemoryTiff& memoryOf(thandle_t h) { return *static_cast<MemoryTiff*>(h); }
tmsize_t memoryRead(thandle_t h, void* buffer, tmsize_t size) {
  MemoryTiff& file = memoryOf(h);
  // The position is compared before the subtraction below, which is unsigned and would wrap to a
  // huge count if the position lay past the end.
  if (size <= 0 || file.position >= file.bytes.size()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), file.bytes.size() - file.position);
  std::memcpy(buffer, file.bytes.data() + file.position, count);
  file.position += count;
  return static_cast<tmsize_t>(count);
}
tmsize_t memoryWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t memorySeek(thandle_t h, toff_t offset, int whence) {
  MemoryTiff& file = memoryOf(h);
  return seekTiff(file.position, file.bytes.size(), offset, whence);
}
// Nothing is released here: the `MemoryTiff` belongs to `decodeWithLibtiff`, which still reads its
// error text after the TIFF is closed.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t h) { return memoryOf(h).bytes.size(); }
// Returning 0 tells libtiff that the file cannot be mapped, so it reads through `memoryRead`.
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}
// Stores only the first message, cut to 255 characters, since later ones are often consequences of
// it. The nonzero result tells libtiff the message is handled, so it does not pass it on to the
// global handler.
int keepError(TIFF*, void* user, const char*, const char* format, va_list args) {
  if (user != nullptr) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    auto& errors = static_cast<MemoryTiff*>(user)->errors;
    if (errors.empty()) errors = text;
  }
  return 1;
}

// Low byte first, to match the "II" byte order mark that opens the file; `put32` builds on the
// same order.
void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// The data decoded by libtiff, as the one strip of a TIFF made around it in memory: fax data
// as rows of one bit a pixel, 1 for black; LZW and Flate data as the image's samples.
std::string decodeWithLibtiff(const ImageSamples& image) {
  MemoryTiff file;
  struct Entry {
    unsigned tag, type;
    std::uint32_t value;
  };
  const int components = image.palette.empty() ? image.components : 1;
  // Type 4 is a 32-bit value and type 3 a 16-bit one. Compression and photometric are patched
  // below by position, as entries 3 and 4, so this order must hold until the list is sorted.
  std::vector<Entry> entries = {
      {256, 4, static_cast<std::uint32_t>(image.width)},
      {257, 4, static_cast<std::uint32_t>(image.height)},
      {258, 3, static_cast<std::uint32_t>(image.bitsPerComponent)},
      {259, 3, 1},   // compression, below
      {262, 3, 1},   // min-is-black, or RGB below; the samples are taken as they are
      {273, 4, 0},   // strip offset, below
      {277, 3, static_cast<std::uint32_t>(components)},
      {278, 4, static_cast<std::uint32_t>(image.height)},
      {279, 4, static_cast<std::uint32_t>(image.data.size())},
      {284, 3, 1},   // contiguous samples
  };
  if (image.coding == ImageCoding::Fax) {
    // A negative /K means Group 4; zero is one-dimensional Group 3 and a positive value mixed
    // Group 3. The mixed form sets bit 1 of the options and byte alignment bit 4, so /K 4 with
    // aligned rows gives 5.
    const bool group4 = image.faxK < 0;
    entries[3].value = group4 ? 4u : 3u;
    entries[4].value = 0;  // min-is-white, as fax data is
    const std::uint32_t t4Options = (image.faxK > 0 ? 1u : 0u) | (image.faxByteAlign ? 4u : 0u);
    entries.push_back({group4 ? 293u : 292u, 4, group4 ? 0u : t4Options});
  } else {
    entries[3].value = image.coding == ImageCoding::Lzw ? 5u : 8u;
    if (components == 3) entries[4].value = 2;
    if (components == 4) entries[4].value = 5;
    if (image.predictor) entries.push_back({317, 3, 2});
  }
  // TIFF wants directory entries in ascending tag order. From here on an entry must be found by
  // its tag, not its position.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  // Header 8 bytes, entry count 2, 12 for each entry, and 4 for the offset of the next directory:
  // with 11 entries the data starts at 8 + 2 + 132 + 4 = 146. The offset depends on the final
  // number of entries, so it is filled in only now.
  const std::uint32_t dataOffset = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  for (Entry& e : entries) {
    if (e.tag == 273) e.value = dataOffset;
  }
  std::string& bytes = file.bytes;
  bytes = "II";
  put16(bytes, 42);
  put32(bytes, 8);
  put16(bytes, static_cast<unsigned>(entries.size()));
  for (const Entry& e : entries) {
    put16(bytes, e.tag);
    put16(bytes, e.type);
    put32(bytes, 1);
    // A 16-bit value sits in the first two bytes of the four-byte value field and the rest is
    // padding, so both branches write 12 bytes an entry, as the data offset assumes.
    if (e.type == 3) {
      put16(bytes, e.value);
      put16(bytes, 0);
    } else {
      put32(bytes, e.value);
    }
  }
  // A next-directory offset of 0 ends the chain of directories; the strip follows directly.
  put32(bytes, 0);
  bytes += image.data;

  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &file);
  // Warnings come without a user pointer, which makes `keepError` drop them, so that a warning
  // cannot take the place of the error reported later.
  TIFFOpenOptionsSetWarningHandlerExtR(options, keepError, nullptr);
  TIFF* tif = TIFFClientOpenExt("image", "rm", &file, memoryRead, memoryWrite, memorySeek, memoryClose, memorySize,
                                memoryMap, memoryUnmap, options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) fail("image data that does not decode (" + file.errors + ")");
  // The buffer has the size the image's dimensions call for, whatever the data holds, which bounds
  // what libtiff may write. It starts as zeros, and only a negative result counts as a failure.
  std::string samples(static_cast<std::size_t>(rowBytesOf(image, components)) * image.height, '\0');
  const tmsize_t got = TIFFReadEncodedStrip(tif, 0, samples.data(), static_cast<tmsize_t>(samples.size()));
  // Closed before the result is checked, so that the exception thrown by `fail` does not leave the
  // handle open.
  TIFFClose(tif);
  if (got < 0) fail("image data that does not decode (" + file.errors + ")");
  return samples;
}

// The data decoded by qpdf, on a PDF of this call's own: qpdf objects are never shared
// between threads.
std::string decodeWithQpdf(const ImageSamples& image) {
  // Exceptions from parsing and from decoding alike are turned into the module's own error, so
  // callers see one kind of failure.
  try {
    QPDF scratch;
    scratch.emptyPDF();
    QPDFObjectHandle stream = scratch.newStream();
    // qpdf's JPEG decoder takes no parameters and refuses a stream that has them; the colour
    // transform is in the JPEG's own markers (the conversion writes an Adobe marker).
    const bool jpeg = image.filter == "/DCTDecode" || image.filter == "/DCT";
    stream.replaceStreamData(image.data, QPDFObjectHandle::parse(image.filter),
                             jpeg ? QPDFObjectHandle::newNull() : QPDFObjectHandle::parse(image.decodeParms));
    // The `all` level is needed for JPEG data, which qpdf leaves encoded at the lower levels
    // because its compression is lossy.
    const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } catch (const std::exception& error) {
    fail(std::string("image data that does not decode: ") + error.what());
  }
}

// The image's samples, its data decoded.
void decode(ImageSamples& image) {
  switch (image.coding) {
    case ImageCoding::Plain: return;
    case ImageCoding::Fax: return;  // decoded into the raster itself
    case ImageCoding::Lzw:
    case ImageCoding::Flate: image.data = decodeWithLibtiff(image); break;
    case ImageCoding::Other: image.data = decodeWithQpdf(image); break;
  }
  // Marks the data as decoded, so that a second call returns at once instead of decoding samples
  // as if they were still compressed.
  image.coding = ImageCoding::Plain;
}

// --- samples to a raster ------------------------------------------------------------------

// The image alone: one bit a pixel (1 white) for one-bit grey, else eight-bit grey.
Raster imageRaster(ImageSamples& image) {
  // Uses up the image: its data is freed before the raster is returned, so it cannot be converted
  // twice. The caller fills in `pixelToPage` and `dpi`.
  Raster raster;
  raster.width = image.width;
  raster.height = image.height;
  // Checked before decoding, so that an oversized image is turned away before its buffers are
  // allocated.
  if (static_cast<std::uint64_t>(image.width) * image.height > kMaxPixels) fail("an image too large to recognise");
  // A one-bit image with a palette takes the grey path, because its two values are indices of
  // colours and not black and white.
  const bool oneBit = image.bitsPerComponent == 1 && image.components == 1 && image.palette.empty();
  if (oneBit) {
    raster.bytesPerPixel = 0;
    raster.bytesPerLine = (image.width + 7) / 8;
    if (image.coding == ImageCoding::Fax) {
      const std::string rows = decodeWithLibtiff(image);
      raster.pixels.assign(rows.begin(), rows.end());
      // libtiff gives 1 for black runs; the filter's samples are 0 for black unless BlackIs1,
      // and a Decode array [1 0] swaps what the samples show.
      const bool flip = !image.faxBlackIs1 != image.invert;
      // The raster wants 1 for white. With neither flag set, libtiff's 1 for black must be
      // flipped. Either flag alone cancels that: with BlackIs1 black runs are samples of 1, which
      // show as white. Both together flip again.
      if (flip) {
        for (std::uint8_t& byte : raster.pixels) byte = static_cast<std::uint8_t>(~byte);
      }
    } else {
      decode(image);
      // Surplus bytes after the last row are dropped, while too few raise an error, since the copy
      // would run past the end of the data.
      const std::size_t size = static_cast<std::size_t>(raster.bytesPerLine) * image.height;
      if (image.data.size() < size) fail("an image with fewer samples than its size needs");
      raster.pixels.assign(image.data.begin(), image.data.begin() + static_cast<std::ptrdiff_t>(size));
      if (image.invert) {
        for (std::uint8_t& byte : raster.pixels) byte = static_cast<std::uint8_t>(~byte);
      }
    }
    // Swapping with an empty string gives the memory back at once; `clear` may keep the capacity,
    // and the raster already holds a copy.
    std::string().swap(image.data);
    return raster;
  }

  decode(image);
  raster.bytesPerPixel = 1;
  raster.bytesPerLine = image.width;
  raster.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  const int components = image.palette.empty() ? image.components : 1;
  const std::uint64_t rowBytes = rowBytesOf(image, components);
  // The loops below index the data by row without further checks, so this test is what keeps their
  // reads in bounds.
  if (image.data.size() < rowBytes * image.height) fail("an image with fewer samples than its size needs");
  const auto* data = reinterpret_cast<const std::uint8_t*>(image.data.data());
  if (components == 1 && image.bitsPerComponent == 8 && image.palette.empty()) {
    // Eight-bit grey, what grey scans are: the samples are the raster.
    std::memcpy(raster.pixels.data(), data, raster.pixels.size());
    if (image.invert) {
      for (std::uint8_t& byte : raster.pixels) byte = static_cast<std::uint8_t>(255 - byte);
    }
    std::string().swap(image.data);
    return raster;
  }
  const int bpc = image.bitsPerComponent;
  // Sixteen-bit samples are cut to their first byte, the high one in PDF data, so they share the 0
  // to 255 range of eight-bit ones.
  const int maxValue = (1 << std::min(bpc, 8)) - 1;
  const auto sample = [&](const std::uint8_t* row, std::uint64_t index) -> int {
    if (bpc == 8) return row[index];
    if (bpc == 16) return row[2 * index];
    // Samples are packed from the high bit down. For 2-bit samples, index 5 starts at bit 10,
    // which is byte 1 at offset 2, so the shift is 8 - 2 - 2 = 4 and the mask 3.
    const std::uint64_t bit = index * bpc;
    return (row[bit / 8] >> (8 - bpc - bit % 8)) & maxValue;
  };
  // Stretches a short sample to the full range: the 4-bit value 7 becomes 7 * 255 / 15 = 119.
  // Palette indices must not go through this.
  const auto level = [&](int value) { return maxValue == 255 ? value : value * 255 / maxValue; };
  const auto grey = [](int c[4], int n) {
    if (n == 1) return c[0];
    if (n == 3) return (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000;
    // CMYK counts ink, not light: the weighted colours plus black, capped at 255 and subtracted
    // from white. For 100, 50, 0, 40 the ink is 59 + 40 = 99 and the grey 156.
    const int ink = (c[0] * 30 + c[1] * 59 + c[2] * 11) / 100 + c[3];
    return 255 - std::min(255, ink);
  };
  const auto* palette = reinterpret_cast<const std::uint8_t*>(image.palette.data());
  // Whole entries only; the division drops a trailing partial one. A 48-byte RGB table has 16
  // entries, and an index of 20 is then read as 15, the last.
  const int entries = image.paletteComponents ? static_cast<int>(image.palette.size()) / image.paletteComponents : 0;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = data + rowBytes * y;
    std::uint8_t* out = raster.pixels.data() + static_cast<std::size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      int c[4] = {0, 0, 0, 0};
      int n = components;
      if (!image.palette.empty()) {
        const int index = std::min(sample(row, static_cast<std::uint64_t>(x)), entries - 1);
        n = image.paletteComponents;
        for (int k = 0; k < n; ++k) c[k] = palette[index * n + k];
      } else {
        for (int k = 0; k < n; ++k) c[k] = level(sample(row, static_cast<std::uint64_t>(x) * n + k));
      }
      int value = grey(c, n);
      if (image.invert) value = 255 - value;
      out[x] = static_cast<std::uint8_t>(value);
    }
  }
  std::string().swap(image.data);
  return raster;
}

// Pixel space (x right, y down) of an image onto the page.
QPDFMatrix pixelToPage(const ImageSamples& image) {
  // The image fills the unit square with y upwards, while rows count downwards: pixel (0, 0) goes
  // to (0, 1) and (width, height) to (1, 0). The concatenated matrix is applied to the point
  // first, then the image's placement.
  QPDFMatrix m = image.matrix;
  m.concat(QPDFMatrix(1.0 / image.width, 0, 0, -1.0 / image.height, 0, 1));
  return m;
}

double pixelsPerInch(const QPDFMatrix& m) {
  // The lengths of one pixel step across and down, in points, which stay right when the image is
  // rotated. Their geometric mean is used: a step of 0.24 points each way gives 72 / 0.24 = 300
  // dpi. The floor avoids a division by zero for a collapsed matrix.
  const double xPoints = std::hypot(m.a, m.b), yPoints = std::hypot(m.c, m.d);
  const double points = std::sqrt(std::max(xPoints * yPoints, 1e-12));
  return 72.0 / points;
}

// Expands a one-bit raster to a byte a pixel, high bit first, 1 becoming 255. The old line length
// is needed throughout the loop, so the fields change only after it.
void toGrey(Raster& raster) {
  if (raster.bytesPerPixel == 1) return;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(raster.width) * raster.height);
  for (int y = 0; y < raster.height; ++y) {
    const std::uint8_t* row = raster.pixels.data() + static_cast<std::size_t>(y) * raster.bytesPerLine;
    for (int x = 0; x < raster.width; ++x) {
      grey[static_cast<std::size_t>(y) * raster.width + x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    }
  }
  raster.pixels = std::move(grey);
  raster.bytesPerPixel = 1;
  raster.bytesPerLine = raster.width;
}

// Compares only scale and orientation: both images must be unrotated, unmirrored and upright.
// Offsets are left out, since they are what tells one strip from the next.
bool sameGrid(const QPDFMatrix& a, const QPDFMatrix& b) {
  const auto near = [](double x, double y) { return std::abs(x - y) <= 1e-6 * std::max(1.0, std::abs(x)); };
  return near(a.a, b.a) && near(a.d, b.d) && a.b == 0 && a.c == 0 && b.b == 0 && b.c == 0 && a.a > 0 && a.d < 0;
}

}  // namespace

// Keeps the order of the input. One image that cannot be read raises the error for the whole list.
std::vector<ImageSamples> readPageImages(const std::vector<PlacedImage>& images) {
  std::vector<ImageSamples> samples;
  samples.reserve(images.size());
  for (const PlacedImage& image : images) samples.push_back(readImage(image));
  return samples;
}

Raster softenedForReading(Raster raster) {
  if (raster.bytesPerPixel != 0 || raster.width <= 0 || raster.height <= 0) return raster;
  // Below some 250 dpi a letter's strokes and gaps are two or three pixels: softened, the engine
  // reads them no better (at 200 dpi a few words in a thousand worse), so they stay as scanned.
  if (raster.dpi > 0 && raster.dpi < 250) return raster;
  // Sigma scales with the resolution: 0.8 pixels at 300 dpi.
  const double dpi = raster.dpi > 0 ? std::min(raster.dpi, 1200.0) : 300.0;
  // At 300 dpi sigma is 0.8, the radius 2 and the kernel 5 taps; at the cap of 1200 dpi they are
  // 3.2, 8 and 17. The cap keeps the kernel from growing without limit.
  const double sigma = 0.8 * dpi / 300;
  const int radius = static_cast<int>(std::ceil(2.5 * sigma));
  const int taps = 2 * radius + 1;
  // Integer weights summing to 256 in each direction: the two passes fit 16 and 32 bits, and
  // nothing is rounded before the end.
  std::vector<int> weight(static_cast<std::size_t>(taps));
  double total = 0;
  for (int k = -radius; k <= radius; ++k) total += std::exp(-0.5 * k * k / (sigma * sigma));
  int sum = 0;
  for (int k = -radius; k <= radius; ++k) {
    weight[static_cast<std::size_t>(k + radius)] =
        static_cast<int>(std::lround(256 * std::exp(-0.5 * k * k / (sigma * sigma)) / total));
    sum += weight[static_cast<std::size_t>(k + radius)];
  }
  // The rounding remainder goes to the centre weight, so the sum is exactly 256. White then stays
  // 255, and a row sum cannot exceed 255 * 256 = 65280, which 16 bits hold. At 300 dpi the weights
  // are 6, 58, 128, 58, 6.
  weight[static_cast<std::size_t>(radius)] += 256 - sum;

  const int width = raster.width, height = raster.height;
  constexpr std::uint16_t kWhite = 255 * 256;
  // Rows softened across, a ring of as many as the kernel is tall; edges repeat the border.
  // Most of a page is white: stretches with no ink within reach, and rows of them, are filled.
  std::vector<std::uint16_t> ring(static_cast<std::size_t>(taps) * width);
  std::vector<std::pair<int, int>> inkSpan(static_cast<std::size_t>(taps));  // columns [from, to)
  // One row of grey levels with `radius` extra columns on both sides, so the kernel needs no edge
  // test. Pixel x therefore lies at index x + radius.
  std::vector<std::uint8_t> levels(static_cast<std::size_t>(width) + 2 * radius);
  std::vector<int> inkBefore(levels.size() + 1);
  // Softens row y horizontally into ring slot y % taps, replacing the row that was there, and
  // records the columns where ink can show.
  const auto across = [&](int y) {
    const std::uint8_t* bits = raster.pixels.data() + static_cast<std::size_t>(y) * raster.bytesPerLine;
    std::uint8_t* level = levels.data() + radius;
    for (int x = 0; x < width; x += 8) {
      const std::uint8_t byte = bits[x / 8];
      for (int i = 0; i < 8 && x + i < width; ++i) level[x + i] = (byte << i) & 0x80 ? 255 : 0;
    }
    std::fill(levels.begin(), levels.begin() + radius, level[0]);
    std::fill(levels.end() - radius, levels.end(), level[width - 1]);
    // Running count of ink: the difference between two positions is the number of black levels
    // between them, so a stretch is tested in one comparison.
    for (std::size_t i = 0; i < levels.size(); ++i) inkBefore[i + 1] = inkBefore[i] + (levels[i] == 0);
    std::uint16_t* out = ring.data() + static_cast<std::size_t>(y % taps) * width;
    // Where this row's softened values may be other than white: its ink and the kernel's reach.
    const auto first = std::find(levels.begin(), levels.end(), 0);
    const auto last = std::find(levels.rbegin(), levels.rend(), 0);
    // An output pixel x reads levels x to x + 2 * radius, so ink at index i touches outputs i - 2
    // * radius to i. With radius 2, ink at pixel 10 is index 12 and the span is [8, 13). A row
    // without ink gets {width, 0}, which leaves the minimum and maximum taken later unchanged.
    inkSpan[static_cast<std::size_t>(y % taps)] =
        first == levels.end() ? std::pair{width, 0}
                              : std::pair{std::max(0, static_cast<int>(first - levels.begin()) - 2 * radius),
                                          std::min(width, static_cast<int>(levels.rend() - last))};
    for (int x0 = 0; x0 < width; x0 += 8) {
      const int x1 = std::min(width, x0 + 8);
      // Outputs x0 to x1 - 1 together read the levels from x0 up to, but not including, x1 + 2 *
      // radius. Equal counts at both ends mean no ink among them.
      if (inkBefore[static_cast<std::size_t>(x1 + 2 * radius)] == inkBefore[static_cast<std::size_t>(x0)]) {
        std::fill(out + x0, out + x1, kWhite);
        continue;
      }
      for (int x = x0; x < x1; ++x) {
        unsigned value = 0;
        for (int k = 0; k < taps; ++k) value += static_cast<unsigned>(weight[static_cast<std::size_t>(k)]) * levels[static_cast<std::size_t>(x + k)];
        out[x] = static_cast<std::uint16_t>(value);
      }
    }
  };
  Raster grey;
  grey.width = width;
  grey.height = height;
  grey.bytesPerPixel = 1;
  grey.bytesPerLine = width;
  grey.pixelToPage = raster.pixelToPage;
  grey.dpi = raster.dpi;
  grey.pixels.resize(static_cast<std::size_t>(width) * height);
  // Prepares the rows above the first window's last one. The main loop then adds one row for each
  // y, so the ring holds exactly rows y - radius to y + radius, and a slot is overwritten only
  // once its row has left the window.
  for (int y = 0; y < std::min(radius, height); ++y) across(y);
  std::vector<unsigned> sums(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    if (y + radius < height) across(y + radius);
    std::uint8_t* out = grey.pixels.data() + static_cast<std::size_t>(y) * width;
    // Rows beyond the page repeat the border row: at y = 0 with radius 2 the five taps read rows
    // 0, 0, 0, 1, 2.
    const auto slot = [&](int k) { return static_cast<std::size_t>(std::clamp(y + k - radius, 0, height - 1) % taps); };
    int from = width, to = 0;
    for (int k = 0; k < taps; ++k) {
      from = std::min(from, inkSpan[slot(k)].first);
      to = std::max(to, inkSpan[slot(k)].second);
    }
    std::fill(out, out + width, std::uint8_t{255});
    // None of the rows in reach has ink, so the white just filled in is the result.
    if (from >= to) continue;
    // Starting at half of 65536 makes the final shift round to nearest. Both passes scale by 256,
    // hence the shift by 16; pure white gives 16711680 + 32768, which shifts to 255.
    std::fill(sums.begin() + from, sums.begin() + to, 32768u);
    for (int k = 0; k < taps; ++k) {
      const std::uint16_t* row = ring.data() + slot(k) * width;
      const unsigned w = static_cast<unsigned>(weight[static_cast<std::size_t>(k)]);
      for (int x = from; x < to; ++x) sums[static_cast<std::size_t>(x)] += w * row[x];
    }
    for (int x = from; x < to; ++x) out[x] = static_cast<std::uint8_t>(sums[static_cast<std::size_t>(x)] >> 16);
  }
  return grey;
}

int bandsForWorkers(int pages, int workers, int maxBands) {
  pages = std::max(1, pages);
  workers = std::max(1, workers);
  // Rounds are counted in whole pages: the ceiling of pages * n / workers, each lasting 1/n of a
  // page. For 4 pages on 6 workers, 1 and 2 bands cost 1, 3 bands 2/3 and 4 bands 3/4, so 3 wins.
  const auto rounds = [&](int n) { return static_cast<double>((pages * n + workers - 1) / workers) / n; };
  int bands = 1;
  for (int b = 2; b <= maxBands; ++b) {
    // Only a real gain counts; the margin absorbs floating-point noise. On a tie the smaller
    // number of bands stays, so pages are not cut for nothing.
    if (rounds(b) < rounds(bands) - 1e-9) bands = b;
  }
  return bands;
}

Raster pageRaster(std::vector<ImageSamples>& images) {
  if (images.empty()) fail("no image");
  std::vector<QPDFMatrix> grids;
  for (const ImageSamples& image : images) grids.push_back(pixelToPage(image));
  // A single image never counts as shared and keeps its own depth, one bit included; the shared
  // path always ends in grey.
  bool shared = images.size() > 1;
  for (std::size_t i = 1; i < grids.size() && shared; ++i) shared = sameGrid(grids[0], grids[i]);
  if (!shared) {
    // One image, or several that do not fit one grid: the largest is the page.
    std::size_t largest = 0;
    for (std::size_t i = 1; i < images.size(); ++i) {
      // The strict comparison keeps the first of equally large images. Only the chosen one is
      // decoded, so damaged data in the others raises nothing here.
      if (static_cast<std::uint64_t>(images[i].width) * images[i].height >
          static_cast<std::uint64_t>(images[largest].width) * images[largest].height) {
        largest = i;
      }
    }
    Raster raster = imageRaster(images[largest]);
    raster.pixelToPage = grids[largest];
    raster.dpi = pixelsPerInch(raster.pixelToPage);
    return raster;
  }

  // Strips or tiles: each image's top left corner in the first one's pixel grid.
  const QPDFMatrix& grid = grids[0];
  // `sameGrid` has required a positive horizontal and a negative vertical scale, so both divisors
  // are above zero.
  const double sx = grid.a, sy = -grid.d;
  // The first image's corner is the origin (0, 0). Left and top drop below zero when another image
  // lies to its left or above it.
  double left = 0, top = 0, right = 0, bottom = 0;
  std::vector<std::pair<long, long>> corners;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // An offset in points divided by the pixel size gives whole pixels after rounding. Page y runs
    // upwards, so the vertical difference is reversed: a strip 240 points lower at 0.24 points a
    // pixel starts at row 1000.
    const long x = std::lround((grids[i].e - grid.e) / sx);
    const long y = std::lround((grid.f - grids[i].f) / sy);
    corners.emplace_back(x, y);
    left = std::min<double>(left, x);
    top = std::min<double>(top, y);
    right = std::max<double>(right, x + images[i].width);
    bottom = std::max<double>(bottom, y + images[i].height);
  }
  const double width = right - left, height = bottom - top;
  // Multiplied as doubles, so that the product cannot overflow before it is compared, and tested
  // before the page is allocated.
  if (width * height > static_cast<double>(kMaxPixels)) fail("a page too large to recognise");
  Raster page;
  page.width = static_cast<int>(width);
  page.height = static_cast<int>(height);
  page.bytesPerPixel = 1;
  page.bytesPerLine = page.width;
  // Starts out white, so gaps between the images read as blank paper.
  page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, 255);
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Pieces are decoded one at a time, which limits the memory in use. Where they overlap, the
    // later image overwrites the earlier.
    Raster piece = imageRaster(images[i]);
    toGrey(piece);
    // Subtracting the leftmost and topmost corner makes the positions zero or more; the page size
    // came from the same corners, so the rows copied stay inside it.
    const long x0 = corners[i].first - static_cast<long>(left), y0 = corners[i].second - static_cast<long>(top);
    for (int y = 0; y < piece.height; ++y) {
      std::memcpy(page.pixels.data() + static_cast<std::size_t>(y0 + y) * page.width + x0,
                  piece.pixels.data() + static_cast<std::size_t>(y) * piece.width, static_cast<std::size_t>(piece.width));
    }
  }
  page.pixelToPage = grid;
  // Pixel (0, 0) of the page is (left, top) in the first image's grid, so that shift is applied
  // before the grid's own matrix. Without it, words would land displaced whenever the first image
  // is not at the top left.
  page.pixelToPage.concat(QPDFMatrix(1, 0, 0, 1, left, top));
  page.dpi = pixelsPerInch(page.pixelToPage);
  return page;
}

}  // namespace autotallix

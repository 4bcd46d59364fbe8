/*
 * Turns a binary PNM stream into a PageImage: the magic picks the page kind, the header numbers
 * are parsed as text, and the samples are then read in one block, unchanged, into the page's
 * buffer.
 */
#include "pnm_page.hpp"

#include <fstream>
#include <stdexcept>
#include <string>

#include "acquisition/page_pixels.hpp"

namespace autotallix::test {

PageImage readPnmPage(const std::filesystem::path& path, double dpi) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  const auto number = [&] {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    // Text that is no number gives 0 and a stream that has already failed leaves -1, so the size
    // check below rejects both.
    long value = -1;
    in >> value;
    return value;
  };
  PageImage page;
  page.kind = magic == "P4" ? PageImage::Kind::BlackWhite : magic == "P5" ? PageImage::Kind::Gray : PageImage::Kind::Rgb;
  if (magic != "P4" && magic != "P5" && magic != "P6") throw std::runtime_error("not a binary PNM: " + path.string());
  const long width = number(), height = number();
  if (magic != "P4" && number() != 255) throw std::runtime_error("not 8 bits a sample: " + path.string());
  // Just one whitespace byte ends the header; skipping more would swallow pixel bytes such as
  // 0x0A.
  in.get();
  if (!in || width <= 0 || height <= 0) throw std::runtime_error("cannot read " + path.string());
  page.width = static_cast<std::uint32_t>(width);
  page.height = static_cast<std::uint32_t>(height);
  page.stride = tightStride(page.kind, page.width);
  page.xResolution = page.yResolution = dpi;
  page.pixels.resize(page.stride * page.height);
  in.read(reinterpret_cast<char*>(page.pixels.data()), static_cast<std::streamsize>(page.pixels.size()));
  if (!in) throw std::runtime_error("cut short: " + path.string());
  return page;
}

}  // namespace autotallix::test

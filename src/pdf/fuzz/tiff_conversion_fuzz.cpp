// libFuzzer target for the TIFF reading path: any bytes as a TIFF, through page descriptions,
// the filter plan and the whole conversion (decoding, re-encoding, the limits). Nothing may
// crash or leak. Pages of any declared size go through: the limits refuse the large ones, as
// they do for a user; the pixel limit is lowered so that each run stays short.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/error.hpp"
#include "pdf/image_plan.hpp"
#include "pdf/tiff_reader.hpp"
#include "pdf/tiff_to_pdf.hpp"

namespace {

autotallix::ConversionLimits fuzzLimits() {
  autotallix::ConversionLimits limits;
  limits.maxPagePixels = std::uint64_t{1} << 24;
  return limits;
}

const std::string& outputFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/tiff-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("tiff", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const autotallix::ConversionLimits limits = fuzzLimits();
  try {
    autotallix::TiffReader reader(path, limits);
    for (int i = 0; i < reader.pageCount() && i < 8; ++i) {
      try {
        const autotallix::TiffPage page = reader.page(i);
        const autotallix::ImagePlan plan = autotallix::planImage(page, reader.fileSize(), 0x8000);
        for (const auto& piece : page.pieces) (void)autotallix::decodeParms(plan, piece);
      } catch (const autotallix::RuntimeError&) {
      }
    }
    if (reader.pageCount() <= 8) autotallix::convertTiffToPdf(path, outputFolder() + "/out.pdf", limits);
  } catch (const autotallix::RuntimeError&) {
  }
  ::close(fd);
  return 0;
}

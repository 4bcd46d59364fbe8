// libFuzzer target for the TIFF reading path: any bytes as a TIFF, through page descriptions,
// the filter plan, decoding and the whole conversion. Nothing may crash or leak.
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

// Pages larger than this are only described, not decoded, to keep each run short.
constexpr std::uint64_t kMaxFuzzPixels = 1u << 20;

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
  bool small = true;
  try {
    autotallix::TiffReader reader(path);
    for (int i = 0; i < reader.pageCount() && i < 8; ++i) {
      try {
        const autotallix::TiffPage page = reader.page(i);
        const autotallix::ImagePlan plan = autotallix::planImage(page, reader.fileSize(), 0x8000);
        for (const auto& piece : page.pieces) (void)autotallix::decodeParms(plan, piece);
        if (static_cast<std::uint64_t>(page.width) * page.height > kMaxFuzzPixels) {
          small = false;
          continue;
        }
        if (plan.source == autotallix::PixelSource::Rgb) {
          (void)reader.decodeRgb(i);
        } else {
          (void)reader.decodeSamples(i);
        }
      } catch (const autotallix::RuntimeError&) {
      }
    }
    if (small && reader.pageCount() <= 8) autotallix::convertTiffToPdf(path, outputFolder() + "/out.pdf");
  } catch (const autotallix::RuntimeError&) {
  }
  ::close(fd);
  return 0;
}

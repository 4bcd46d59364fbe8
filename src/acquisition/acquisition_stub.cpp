// Placeholder until the SANE scanner control, the image control and the page loop land.
#include "acquisition/image_control.hpp"
#include "acquisition/page_loop.hpp"
#include "acquisition/scanner_control.hpp"
#include "acquisition/scanner_factory.hpp"
#include "acquisition/scanner_selection.hpp"
#include "core/error.hpp"

namespace autotallix {

// Satisfies the scanning interfaces without acquiring anything: the factory hands out a control
// that declines capabilities and yields null pages, the image control merely holds a handle, and
// the page functions return 0 without touching their arguments.
class TiffPageWriter {};

namespace {
class NoScanner final : public ScannerControl {
 public:
  void Initialize() override {}
  void setMaxPages(std::int32_t) override {}
  void setTransferMode(std::int32_t) override {}
  bool NegotiateCapability(std::int32_t, const CapabilityValue&) override { return false; }
  // Leaves both output references as the caller set them, so they hold no answer after this false.
  bool GetCapability(std::int32_t, CapabilityValue&, std::int32_t&) override { return false; }
  void SetCapability(std::int32_t, std::int16_t, CapabilityValue&) override {}
  PageHandle ScanPage(bool) override { return nullptr; }
  void CloseSource() override {}
  void SelectScanner() override {}
  std::string CurrentSourceProductName() override { return "Scanner Name"; }
};
}  // namespace

// Ignores the state; each call builds a separate control, which the caller owns.
std::unique_ptr<ScannerControl> makeScannerControl(ComponentState&) { return std::make_unique<NoScanner>(); }

ImageControl::ImageControl() = default;
ImageControl::~ImageControl() = default;
void ImageControl::setHDIB(PageHandle handle) { page_ = std::move(handle); }
void ImageControl::Invert() {}
// Writes no file yet returns normally, so a caller cannot take the return as proof of output.
void ImageControl::SaveAs(const std::string&) {}
void ImageControl::Refresh() {}

std::int32_t fnScanPages(ComponentState&, ScanForm&, bool, std::int32_t, std::int32_t, std::int32_t, bool, bool) {
  return 0;
}
std::int32_t fnSaveScan(ComponentState&, ScanForm&, const std::string&, std::int32_t, bool) { return 0; }
void fnSelectScanner(ComponentState&, ScanForm&) {}

}  // namespace autotallix

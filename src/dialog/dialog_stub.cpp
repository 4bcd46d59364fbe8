// Placeholder until the setup form lands.
#include "acquisition/image_control.hpp"
#include "acquisition/scanner_control.hpp"
#include "core/error.hpp"
#include "dialog/frm_scan.hpp"
#include "dialog/presenters.hpp"
#include "messages/message_presenter.hpp"

namespace autotallix {

struct FrmScan::Impl {
  std::unique_ptr<ScannerControl> scanner;
  ImageControl image;
};

// Only the scanner control is kept; the component state and the test-scan callback are ignored, so
// no settings are loaded here.
FrmScan::FrmScan(ComponentState&, std::unique_ptr<ScannerControl> scanner, TestScanCallback)
    : impl_(std::make_unique<Impl>()) {
  impl_->scanner = std::move(scanner);
}
FrmScan::~FrmScan() = default;
// Raises NoDisplay on every call, the error a caller already has to expect where no display can be
// used.
void FrmScan::showModal() { throw RuntimeError(err::NoDisplay, "The setup dialog is not available yet"); }
ScannerControl& FrmScan::ctrlTwain() { return *impl_->scanner; }
ImageControl& FrmScan::ctrlImage() { return impl_->image; }
void FrmScan::setMousePointer(int) {}
void FrmScan::setScannerCaption(const std::string&) {}
void FrmScan::setDuplexCapability(std::int16_t) {}
// Stays 0 whatever setDuplexCapability was given, because that setter discards its argument.
std::int16_t FrmScan::duplexCapability() const { return 0; }
void FrmScan::setDuplexEnabled(bool) {}
void FrmScan::setDuplex(std::int16_t) {}

std::shared_ptr<MessagePresenter> makeMessagePresenter() { return std::make_shared<StderrPresenter>(); }
// Hands back a null pointer: there is no chooser to ask.
std::shared_ptr<ScannerChooser> makeScannerChooser() { return nullptr; }

}  // namespace autotallix

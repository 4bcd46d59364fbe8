// A form without a dialog: the two controls and the values of the controls that the scanner
// selection writes. The CLI runs the selection on it; a change of the duplex choice is passed
// to `onDuplexChanged`, as the dialog's click handler would see it.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "acquisition/image_control.hpp"
#include "acquisition/scan_form.hpp"
#include "acquisition/scanner_control.hpp"

namespace autotallix {

class SimpleScanForm : public ScanForm {
 public:
  explicit SimpleScanForm(std::unique_ptr<ScannerControl> scanner) : scanner_(std::move(scanner)) {}

  ScannerControl& ctrlTwain() override { return *scanner_; }
  ImageControl& ctrlImage() override { return image_; }
  void setMousePointer(int value) override { mousePointer = value; }
  void setScannerCaption(const std::string& caption) override { scannerCaption = caption; }
  void setDuplexCapability(std::int16_t value) override { duplexCapabilityValue = value; }
  std::int16_t duplexCapability() const override { return duplexCapabilityValue; }
  void setDuplexEnabled(bool enabled) override { duplexEnabled = enabled; }
  void setDuplex(std::int16_t value) override {
    const bool changed = value != duplex;
    duplex = value;
    if (changed && onDuplexChanged) onDuplexChanged(value);
  }

  int mousePointer = pointer::Default;
  std::string scannerCaption;
  std::int16_t duplexCapabilityValue = 0;
  bool duplexEnabled = true;
  std::int16_t duplex = 0;
  std::function<void(std::int16_t)> onDuplexChanged;

 private:
  std::unique_ptr<ScannerControl> scanner_;
  ImageControl image_;
};

}  // namespace autotallix

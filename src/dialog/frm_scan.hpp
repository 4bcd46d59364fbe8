// The setup form frmScan, as a model without any toolkit.
//
// Every job creates it (a silent job too: the scanner and image controls live on it), and
// creating it runs its initialisation, which loads every control from the settings store and,
// through the change handlers, writes some keys back. The Qt view binds to it when the dialog is
// shown; silent work never loads Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "acquisition/scan_form.hpp"

namespace autotallix {

struct ComponentState;

/// Runs the scan job in test mode (2) on the open form; hands back the job's status.
using TestScanCallback = std::function<std::int16_t()>;

class FrmScan : public ScanForm {
 public:
  /// Creates the form and runs Form_Initialize. Raises the errors of the initialisation.
  FrmScan(ComponentState& state, std::unique_ptr<ScannerControl> scanner, TestScanCallback testScan);
  ~FrmScan() override;

  /// Shows the dialog modally and returns when it closes. Raises a RuntimeError when no
  /// display can be used.
  void showModal();

  // ScanForm
  ScannerControl& ctrlTwain() override;
  ImageControl& ctrlImage() override;
  void setMousePointer(int pointer) override;
  void setScannerCaption(const std::string& caption) override;
  void setDuplexCapability(std::int16_t value) override;
  std::int16_t duplexCapability() const override;
  void setDuplexEnabled(bool enabled) override;
  void setDuplex(std::int16_t value) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace autotallix

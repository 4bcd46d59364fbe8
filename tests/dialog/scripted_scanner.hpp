// A scanner control that follows a script: the setup form's tests are not about the scanner,
// and a real device cannot be made to fail its start or its product name on demand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acquisition/scanner_control.hpp"
#include "core/error.hpp"

namespace autotallix::test {

struct ScannerScript {
  std::string productName = "Scripted Scanner";
  std::string deviceName;  // the device's name, e.g. "scripted:1"
  bool failInitialize = false;
  bool failProductName = false;
  bool duplex = false;
  std::vector<std::string> calls;  // the members called, in order
};

class ScriptedScanner final : public ScannerControl {
 public:
  explicit ScriptedScanner(std::shared_ptr<ScannerScript> script) : script_(std::move(script)) {}

  void Initialize() override {
    script_->calls.push_back("Initialize");
    if (script_->failInitialize) throw RuntimeError(err::ScannerError, "scanner layer failed to start");
  }
  void setMaxPages(std::int32_t) override {}
  void setTransferMode(std::int32_t) override {}
  bool NegotiateCapability(std::int32_t, const CapabilityValue&) override { return true; }
  bool GetCapability(std::int32_t capability, CapabilityValue& value, std::int32_t&) override {
    if (capability != cap::Duplex) return false;
    value = script_->duplex;
    return script_->duplex;
  }
  void SetCapability(std::int32_t, std::int16_t, CapabilityValue&) override {}
  PageHandle ScanPage(bool) override { return nullptr; }
  void CloseSource() override { script_->calls.push_back("CloseSource"); }
  BatchEnd batchEnd() const override { return BatchEnd::Complete; }
  std::string deviceReport() const override { return {}; }
  void cancel() noexcept override {}
  void SelectScanner() override { script_->calls.push_back("SelectScanner"); }
  std::string CurrentSourceProductName() override {
    script_->calls.push_back("CurrentSourceProductName");
    if (script_->failProductName) throw RuntimeError(err::ScannerError, "no current source");
    return script_->productName;
  }
  std::string CurrentSourceDeviceName() override { return script_->deviceName; }

 private:
  std::shared_ptr<ScannerScript> script_;
};

}  // namespace autotallix::test

// A scripted source, for what the SANE test scanner cannot be made to do: refuse a pixel type,
// offer duplex, hand over a page that cannot be saved, fail in the middle of a job. It records
// every call it receives.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/scanner_control.hpp"
#include "core/error.hpp"

namespace autotallix::test {

inline PageHandle blackWhitePage(std::uint64_t acquisition, std::uint32_t width = 16, std::uint32_t height = 8) {
  auto page = std::make_shared<PageImage>();
  page->kind = PageImage::Kind::BlackWhite;
  page->width = width;
  page->height = height;
  page->stride = (width + 7) / 8;
  page->xResolution = page->yResolution = 200;
  page->pixels.assign(page->stride * height, 0x0F);
  page->acquisition = acquisition;
  return page;
}

class ScriptedScanner final : public ScannerControl {
 public:
  bool takesPixelType = true;
  bool duplexSupported = false;
  bool unitsSupported = true;
  bool noSource = false;          // every member fails, as with no scanner installed
  bool selectionCancelled = false;
  std::string productName = "Scripted Scanner";
  std::deque<PageHandle> pages;   // handed out in order; a null entry throws a device error
  BatchEnd end = BatchEnd::Complete;  // how the batch ends once the pages are out
  std::string report;                 // and what the device says about it
  bool cancelled = false;
  std::vector<std::string> calls;
  CapabilityValue lastSetValue;
  /// Called before each page is handed out with the number of pages left (a slow feeder).
  std::function<void(std::size_t left)> beforePage;

  void Initialize() override { record("Initialize"); }
  void setMaxPages(std::int32_t pages) override { record("MaxPages " + std::to_string(pages)); }
  void setTransferMode(std::int32_t mode) override { record("TransferMode " + std::to_string(mode)); }
  bool NegotiateCapability(std::int32_t capability, const CapabilityValue& value) override {
    record("Negotiate " + std::to_string(capability) + " " + text(value));
    return capability != cap::PixelType || takesPixelType;
  }
  bool GetCapability(std::int32_t capability, CapabilityValue& value, std::int32_t& itemType) override {
    record("Get " + std::to_string(capability));
    if (capability == cap::Duplex && duplexSupported) {
      value = true;
      itemType = 6;
      return true;
    }
    if (capability == cap::Units && unitsSupported) {
      value = std::int32_t{0};
      itemType = 4;
      return true;
    }
    return false;
  }
  void SetCapability(std::int32_t capability, std::int16_t setting, CapabilityValue& value) override {
    record("Set " + std::to_string(capability) + " " + std::to_string(setting) + " " + text(value));
    lastSetValue = value;
  }
  PageHandle ScanPage(bool showInterface) override {
    record(std::string("ScanPage ") + (showInterface ? "1" : "0"));
    if (pages.empty()) return nullptr;
    if (beforePage) beforePage(pages.size());
    PageHandle page = pages.front();
    pages.pop_front();
    if (!page) throw RuntimeError(err::DeviceIOError, "Device I/O error");
    return page;
  }
  void CloseSource() override { record("CloseSource"); }
  BatchEnd batchEnd() const override { return end; }
  std::string deviceReport() const override { return report; }
  void cancel() noexcept override { cancelled = true; }
  void SelectScanner() override {
    record("SelectScanner");
    if (selectionCancelled) throw RuntimeError(err::ScannerError, "Selection cancelled");
  }
  std::string CurrentSourceProductName() override {
    record("ProductName");
    return productName;
  }

 private:
  void record(std::string call) {
    if (noSource) throw RuntimeError(err::ScannerError, "No scanner is available");
    calls.push_back(std::move(call));
  }
  static std::string text(const CapabilityValue& value) {
    if (const auto* v = std::get_if<bool>(&value)) return *v ? "true" : "false";
    if (const auto* v = std::get_if<std::int32_t>(&value)) return std::to_string(*v);
    if (const auto* v = std::get_if<FrameObject>(&value)) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "frame %g %g %g %g", v->frame.left, v->frame.top, v->frame.right,
                    v->frame.bottom);
      return buffer;
    }
    return "?";
  }
};

}  // namespace autotallix::test

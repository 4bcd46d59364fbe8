// A silent scan job without the CLI around it: the job's road on the SANE control with the kept
// device, the TIFF written to DIR/Bench.tif. With --pages N beyond what one feeder load gives,
// the feeder is loaded again (a new acquisition of the device) until N pages are in the one
// TIFF, so that the memory of a long job can be measured on the test scanner.
//
// The job has no folder of its own (an empty g_strPath, so no conversion follows); its base
// name reaches into DIR, which must be absolute: the TIFF is "/" + name + ".tif" = DIR/Bench.tif.
//
// With --replay N the first page scanned is handed out again N times (a fresh copy each time):
// the memory of the page loop, image control and TIFF writer alone, without the device's.
//
// With --pdf 1 the job has DIR as its folder and "Bench" as its base name, so the TIFF
// becomes DIR/Bench.pdf as in a silent job (stamped when the settings say so).
//
// usage: acquisition_scan_bench DIR [--pages N | --replay N] [--dpi D] [--pixel-type T] [--pdf 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/sane_scanner_control.hpp"
#include "acquisition/simple_scan_form.hpp"
#include "core/component_state.hpp"
#include "job/job_road.hpp"
#include "messages/message_presenter.hpp"
#include "settings/settings_store.hpp"

namespace {

using namespace autotallix;

// The SANE control with every member passed through; the feeders below change what they need.
class ForwardingScanner : public ScannerControl {
 public:
  explicit ForwardingScanner(ComponentState& state) : inner_(state) {}
  void Initialize() override { inner_.Initialize(); }
  void setMaxPages(std::int32_t) override {}
  void setTransferMode(std::int32_t mode) override { inner_.setTransferMode(mode); }
  bool NegotiateCapability(std::int32_t capability, const CapabilityValue& value) override {
    return inner_.NegotiateCapability(capability, value);
  }
  bool GetCapability(std::int32_t capability, CapabilityValue& value, std::int32_t& type) override {
    return inner_.GetCapability(capability, value, type);
  }
  void SetCapability(std::int32_t capability, std::int16_t setting, CapabilityValue& value) override {
    inner_.SetCapability(capability, setting, value);
  }
  PageHandle ScanPage(bool show) override { return inner_.ScanPage(show); }
  void CloseSource() override { inner_.CloseSource(); }
  BatchEnd batchEnd() const override { return inner_.batchEnd(); }
  std::string deviceReport() const override { return inner_.deviceReport(); }
  void cancel() noexcept override { inner_.cancel(); }
  void SelectScanner() override { inner_.SelectScanner(); }
  std::string CurrentSourceProductName() override { return inner_.CurrentSourceProductName(); }

 protected:
  SaneScannerControl inner_;
};

// Reloads the feeder when it runs empty, and keeps every page in the first acquisition so
// that the image control appends them all to one file.
class ReloadingFeeder final : public ForwardingScanner {
 public:
  ReloadingFeeder(ComponentState& state, std::int32_t pages) : ForwardingScanner(state), wanted_(pages) {}
  bool NegotiateCapability(std::int32_t capability, const CapabilityValue& value) override {
    negotiated_.emplace_back(capability, value);
    return inner_.NegotiateCapability(capability, value);
  }
  PageHandle ScanPage(bool show) override {
    if (given_ >= wanted_) return nullptr;
    PageHandle page = inner_.ScanPage(show);
    if (!page && given_ > 0) {
      inner_.CloseSource();
      for (const auto& [capability, value] : negotiated_) inner_.NegotiateCapability(capability, value);
      page = inner_.ScanPage(false);
    }
    if (!page) return nullptr;
    if (given_++ == 0) acquisition_ = page->acquisition;
    page->acquisition = acquisition_;
    return page;
  }

 private:
  std::int32_t wanted_;
  std::int32_t given_ = 0;
  std::uint64_t acquisition_ = 0;
  std::vector<std::pair<std::int32_t, CapabilityValue>> negotiated_;
};

// Scans one page from the device, then hands out copies of it.
class ReplayingFeeder final : public ForwardingScanner {
 public:
  ReplayingFeeder(ComponentState& state, std::int32_t pages) : ForwardingScanner(state), wanted_(pages) {}
  PageHandle ScanPage(bool show) override {
    if (!first_) {
      first_ = inner_.ScanPage(show);
      inner_.CloseSource();
    }
    if (!first_ || given_++ >= wanted_) return nullptr;
    return std::make_shared<PageImage>(*first_);
  }

 private:
  std::int32_t wanted_;
  std::int32_t given_ = 0;
  PageHandle first_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--pages N | --replay N] [--dpi D] [--pixel-type T] [--pdf 1]\n", argv[0]);
    return 2;
  }
  std::int32_t pages = 0;
  std::int32_t replay = 0;
  std::int32_t dpi = 300;
  std::int32_t pixelType = pixel::BlackWhite;
  bool toPdf = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--pages") == 0) pages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--replay") == 0) replay = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--dpi") == 0) dpi = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--pixel-type") == 0) pixelType = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--pdf") == 0) toPdf = std::atoi(argv[i + 1]) != 0;
  }
  ComponentState& state = ComponentState::process();
  state.presenter = std::make_shared<StderrPresenter>();
  const std::string dir = argv[1];
  if (dir.empty() || dir[0] != '/') {
    std::fprintf(stderr, "DIR must be an absolute path\n");
    return 2;
  }
  if (toPdf) {
    state.g_strPath = dir;
    state.g_strFileName = "Bench";
  } else {
    state.g_strPath.clear();
    state.g_strFileName = dir.substr(1) + "/Bench";
  }
  std::unique_ptr<ScannerControl> control;
  if (replay > 0) {
    control = std::make_unique<ReplayingFeeder>(state, replay);
  } else if (pages > 0) {
    control = std::make_unique<ReloadingFeeder>(state, pages);
  } else {
    control = std::make_unique<SaneScannerControl>(state);
  }
  SimpleScanForm form(std::move(control));
  const auto start = std::chrono::steady_clock::now();
  ScanParameters parameters;
  parameters.resolution = dpi;
  parameters.pixelType = pixelType;
  beginJob(state);
  const std::int32_t saved = scanAndHandOff(state, form, parameters);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d pages in %.1f ms\n", saved, ms);
  return saved > 0 ? 0 : 1;
}

// The scanner control on SANE.
//
// The device is the one kept in the settings: its name, else a device of the same vendor and
// model (USB names change with the port). A kept device that is absent is no source: the job
// must not scan from another scanner. Only with no device kept do $SANE_DEFAULT_DEVICE and
// then the first device found stand in. The device is opened on first use and closed by
// CloseSource. No device means no source: negotiations are refused and ScanPage gives no page.
//
// Pixel types map to scan modes: black and white through a line-art mode or grey at depth 1,
// else grey thresholded here; palette through colour quantised here. A flatbed gives one page
// an acquisition; a feeder (any source whose name says feeder, ADF or duplex) gives pages until
// it reports no documents, MaxPages is reached, or the device fails (jam, cover open, I/O
// error, gone): the pages delivered before stay delivered, and batchEnd() says what happened.
// The frame is given in inches and set in the unit of the device's scan area, clamped to it.
// The chosen source is the source scanned: duplex switches a feeder to its duplex path and
// leaves a flatbed as it is. A resolution the device lacks becomes the next finer one it
// offers (its finest when it has none finer), and the run log says so.
//
// A device that delivers nothing for "ScanTimeout" seconds (0: no limit) while a page is
// awaited is cancelled by a watchdog thread; cancel(), or the state's cancelRequested raised
// from any thread, does the same for the host. The same limit bounds the wait for sane_exit
// when the last control goes, and every other call into the back end: a device that does not
// answer one in time is given up until CloseSource, and the batch ends as stalled.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acquisition/page_buffer_pool.hpp"
#include "acquisition/sane_device.hpp"
#include "acquisition/sane_names.hpp"
#include "acquisition/scanner_control.hpp"
#include "acquisition/stall_watchdog.hpp"
#include "core/private_api.hpp"
#include "settings/setting_checks.hpp"

namespace autotallix {

struct ComponentState;

/// The settings ("AutoTallix"/"Defaults") that keep the chosen scanner.
namespace scanner_key {
inline constexpr const char* Device = "ScannerDevice";
inline constexpr const char* Source = "ScannerSource";
inline constexpr const char* Vendor = "ScannerVendor";
inline constexpr const char* Model = "ScannerModel";
/// Seconds a device may deliver nothing before it is cancelled; 0 waits for ever.
inline constexpr const char* ScanTimeout = "ScanTimeout";
inline constexpr long DefaultScanTimeout = kDefaultScanTimeout;
}  // namespace scanner_key

class AUTOTALLIX_PRIVATE_API SaneScannerControl final : public ScannerControl {
 public:
  explicit SaneScannerControl(ComponentState& state);
  ~SaneScannerControl() override;

  void Initialize() override;
  void setMaxPages(std::int32_t pages) override { maxPages_ = pages; }
  void setTransferMode(std::int32_t mode) override { transferMode_ = mode; }
  bool NegotiateCapability(std::int32_t capability, const CapabilityValue& value) override;
  bool GetCapability(std::int32_t capability, CapabilityValue& value, std::int32_t& itemType) override;
  void SetCapability(std::int32_t capability, std::int16_t setting, CapabilityValue& value) override;
  PageHandle ScanPage(bool showInterface) override;
  void CloseSource() override;
  BatchEnd batchEnd() const override { return batchEnd_; }
  std::string deviceReport() const override { return report_; }
  void cancel() noexcept override { stop(BatchEnd::Cancelled); }
  void SelectScanner() override;
  std::string CurrentSourceProductName() override;
  std::string CurrentSourceDeviceName() override;

  /// The devices there are, with their sources. Closes the source first: a device held open
  /// could not be asked for its sources.
  std::vector<ScannerDevice> devices();
  /// The open device, opened when needed, for options beyond the capabilities; null when
  /// there is none.
  SaneDevice* sourceDevice() { return device(); }
  /// The status that ended the last page stream (SANE_STATUS_GOOD when none did).
  SANE_Status lastStatus() const noexcept { return lastStatus_; }

 private:
  SaneSession& session();
  std::chrono::seconds stallLimit();  // the setting; raises for one that is not a number
  SaneDevice* device();  // opens the device on first use; null when there is none
  bool openDevice(const std::string& name);
  bool negotiate(std::int32_t capability, const CapabilityValue& value);
  bool query(std::int32_t capability, CapabilityValue& value, std::int32_t& itemType);
  bool negotiatePixelType(SaneDevice& device, std::int32_t pixelType);
  bool negotiateDuplex(SaneDevice& device, bool enable);
  // Says in the run log, once, which resolution the device used in place of `asked`.
  void noteResolution(SaneDevice& device, const char* option, double asked);
  bool negotiateFrame(SaneDevice& device, const Frame& frame);
  void beginAcquisition(SaneDevice& device);
  PageHandle readPage(SaneDevice& device);
  SANE_Status readFrame(SaneDevice& device, std::size_t expected, PixelBuffer& data);
  void endStream(SANE_Status status) noexcept;
  // A call into the device did not return in time: the device is dropped for the rest of the
  // job and the batch ends as stalled. Returns null, for device().
  SaneDevice* giveUp() noexcept;
  void stop(BatchEnd why) noexcept;
  void endBatch(BatchEnd end, std::string report);
  bool stopped() const noexcept { return stopReason_.load() != BatchEnd::Complete; }

  ComponentState& state_;
  std::shared_ptr<SaneSession> session_;
  std::mutex deviceMutex_;  // device_ as cancel() sees it from another thread
  std::unique_ptr<SaneDevice> device_;
  ScannerDevice info_;        // name, vendor and model of the open device
  std::string chosenSource_;  // the source set on opening (duplex switches away from it)
  std::string resolutionNote_;  // what the run log was last told of the resolution

  std::int32_t maxPages_ = 0;
  std::int32_t transferMode_ = 0;
  bool kindSet_ = false;  // a pixel type was negotiated since the device was opened
  PageImage::Kind kind_ = PageImage::Kind::Gray;

  bool inAcquisition_ = false;
  bool unanswered_ = false;  // a call was given up since the source was last closed
  bool streamEnded_ = false;
  std::int32_t delivered_ = 0;
  std::uint64_t acquisitionBase_ = 0;
  std::uint64_t acquisitions_ = 0;
  std::uint64_t acquisition_ = 0;
  SANE_Status lastStatus_ = SANE_STATUS_GOOD;

  // Read when an acquisition begins, so that no option read stands between a page read in
  // full and its delivery.
  SourceKind sourceKind_ = SourceKind::Flatbed;
  double xdpi_ = 0;
  double ydpi_ = 0;
  std::chrono::seconds stallLimit_{scanner_key::DefaultScanTimeout};

  std::shared_ptr<PageBufferPool> buffers_ = std::make_shared<PageBufferPool>();  // pages are read into
  std::unique_ptr<StallWatchdog> watchdog_;  // while an acquisition runs
  std::atomic<BatchEnd> stopReason_{BatchEnd::Complete};  // Stalled or Cancelled once asked to stop
  BatchEnd batchEnd_ = BatchEnd::Complete;
  std::string report_;
};

}  // namespace autotallix

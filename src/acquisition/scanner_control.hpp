// The scanner control: the members through which the page loop, the scanner selection and the
// setup form reach a scanner. The SANE implementation is `SaneScannerControl`; tests may stand
// in a scripted source for what a real device cannot be made to show.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "acquisition/page_image.hpp"
#include "core/job_record.hpp"

namespace autotallix {

/// Capability numbers (those of the TWAIN standard, except the control's own frame).
namespace cap {
inline constexpr std::int32_t PixelType = 0x0101;    // ICAP_PIXELTYPE
inline constexpr std::int32_t Units = 0x0102;        // ICAP_UNITS
inline constexpr std::int32_t XResolution = 0x1118;  // ICAP_XRESOLUTION
inline constexpr std::int32_t YResolution = 0x1119;  // ICAP_YRESOLUTION
inline constexpr std::int32_t Duplex = 0x1012;       // CAP_DUPLEX
inline constexpr std::int32_t DuplexEnabled = 0x1013;  // CAP_DUPLEXENABLED
inline constexpr std::int32_t Frame = 0x8102;        // the scan area, in inches
}  // namespace cap

/// Pixel types (TWAIN codes), as the setting "PixelType" holds them.
namespace pixel {
inline constexpr std::int32_t BlackWhite = 0;
inline constexpr std::int32_t Gray = 1;
inline constexpr std::int32_t Rgb = 2;
inline constexpr std::int32_t Palette = 3;
}  // namespace pixel

/// A scan area in inches: left, top, right, bottom.
struct Frame {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

/// The frame object that the page loop creates and passes with cap::Frame.
struct FrameObject {
  Frame frame;
};

/// A capability's value as the members pass it.
using CapabilityValue = std::variant<std::monostate, bool, std::int32_t, double, std::string, FrameObject>;

class ScannerControl {
 public:
  virtual ~ScannerControl() = default;

  /// The operation with dispatch identifier 9: starts the scanner layer. Called first when the
  /// setup form is created.
  virtual void Initialize() = 0;

  /// Page limit of one acquisition.
  virtual void setMaxPages(std::int32_t pages) = 0;
  /// 0: native transfer.
  virtual void setTransferMode(std::int32_t mode) = 0;

  /// True when the current source took `value` for `capability`.
  virtual bool NegotiateCapability(std::int32_t capability, const CapabilityValue& value) = 0;
  /// True when the source supports `capability`; fills `value` with its current value and
  /// `itemType` with the kind of value.
  virtual bool GetCapability(std::int32_t capability, CapabilityValue& value, std::int32_t& itemType) = 0;
  /// Applies a capability value; its result is not used by the component.
  virtual void SetCapability(std::int32_t capability, std::int16_t setting, CapabilityValue& value) = 0;

  /// The next page, or null when there is no source or no further page. `showInterface` asks
  /// for the source's own user interface.
  virtual PageHandle ScanPage(bool showInterface) = 0;
  /// Closes the source; the next ScanPage starts a new acquisition.
  virtual void CloseSource() = 0;

  /// How the last acquisition ended (its last ScanPage gave no page), or why the source could
  /// not be reached at all: a device fault, a stall, a cancel; Complete for a normal end.
  /// Kept until the next acquisition starts.
  virtual BatchEnd batchEnd() const = 0;
  /// What the device reported for an early end, in its own words (SANE's status text, e.g.
  /// "Document feeder jammed"); empty for a complete batch.
  virtual std::string deviceReport() const = 0;
  /// Ends the acquisition in progress, from any thread: a ScanPage waiting on the device
  /// returns without a page and the batch ends as cancelled. Called while no page is awaited,
  /// it ends the next ScanPage at once; the request holds until CloseSource.
  virtual void cancel() noexcept = 0;

  /// Lets the operator choose the source (through the state's ScannerChooser); the choice
  /// becomes current and is kept as a setting.
  virtual void SelectScanner() = 0;
  /// CurrentSource().ProductName: the product name of the current source; empty text when
  /// there is no source.
  virtual std::string CurrentSourceProductName() = 0;
  /// The device name of the current source ("test:0"): what tells two scanners of one model
  /// apart. Empty text when there is no source (or the control has no such names).
  virtual std::string CurrentSourceDeviceName() { return {}; }
};

}  // namespace autotallix

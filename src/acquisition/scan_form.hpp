// What the page loop and the scanner selection need of the setup form: its two controls, its
// mouse pointer and the controls that show the scanner. `FrmScan` implements it; acquisition
// never sees the dialog itself. A change made here runs the form's handlers as an operator's
// change would.
#pragma once

#include <cstdint>
#include <string>

namespace autotallix {

class ScannerControl;
class ImageControl;

namespace pointer {
inline constexpr int Default = 0;
inline constexpr int Hourglass = 11;
}  // namespace pointer

class ScanForm {
 public:
  virtual ~ScanForm() = default;
  virtual ScannerControl& ctrlTwain() = 0;
  virtual ImageControl& ctrlImage() = 0;
  virtual void setMousePointer(int pointer) = 0;

  /// lblScanner's caption.
  virtual void setScannerCaption(const std::string& caption) = 0;
  /// chkDuplexCapability's value (0 or 1).
  virtual void setDuplexCapability(std::int16_t value) = 0;
  virtual std::int16_t duplexCapability() const = 0;
  /// chkDuplex: enabled state and value; a change of value runs chkDuplex_Click.
  virtual void setDuplexEnabled(bool enabled) = 0;
  virtual void setDuplex(std::int16_t value) = 0;
};

}  // namespace autotallix

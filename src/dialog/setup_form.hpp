// The setup form as its view sees it: the controls, the operator's actions, and the hooks
// through which the form tells the view what changed while an action ran.
//
// The view (the Qt module) binds its widgets to these controls both ways: an operator's change
// goes to the control, which runs its handler; after each action the view shows the controls'
// state again. Only inline code and virtual calls cross this boundary, so the view is a
// module of its own that never links the component's library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "acquisition/page_image.hpp"
#include "dialog/controls.hpp"

namespace autotallix {

/// lblMsg's text while no value would be refused or corrected.
inline constexpr const char* kSilentScanNote = "These parameters will be used for silent scanning";

class SetupForm {
 public:
  virtual ~SetupForm() = default;

  // The controls, named as the form names them.
  Label Label1{"Resolution (DPI)"};
  Label Label2{"Pixel Type"};
  Label Label3{"Auto Tallix"};
  Label Label4{"Location of runtime file"};
  Label lblScanner{"Scanner Name"};
  Label lblMsg{kSilentScanNote};
  ComboBox cmbPixelType;
  ComboBox cmbResolution;
  CheckBox chkDuplex{"Duplex Scan"};
  CheckBox chkInvert{"Invert"};
  CheckBox chkStamp{"Add Stamp"};
  TextBox txtStampText;
  Label lblOcrLanguage{"OCR Language"};
  TextBox txtOcrLanguage;  // "OcrLanguage": Tesseract codes; empty, no text layer
  CheckBox chkAutoRotate{"Turn Pages Upright"};  // "AutoRotate"
  CheckBox chkDeskew{"Deskew"};                  // "Deskew"
  CheckBox chkMessages{"Show Messages"};
  CheckBox chkSkipBlankPages{"Skip Blank Pages"};  // "SkipBlankPages": blank pages left out of the PDF
  CheckBox chkOverwriteFile{"Overwrite Existing File"};
  CheckBox chkAddTo{"Add Scanned File to"};
  OptionGroup applications;
  OptionButton optTallix{applications, "Tallix"};
  OptionButton optMurvane{applications, "Murvane"};
  TextBox txtApplicationPath;
  CheckBox chkDuplexCapability{"DuplexCapability"};
  /// The chosen source of the scanner ("ScannerSource"; empty: the device's default) and the
  /// device's name ("test:0"; empty without a scanner), shown beside the product name in
  /// lblScanner, so that two scanners of one model are told apart.
  std::string scannerSource;
  std::string scannerDevice;
  /// The status line: what the last test scan did, or why it did nothing (also with "Show
  /// Messages" off, when no box says so).
  Label lblStatus;

  /// What lblScanner shows after the product name: "device, source", either part may be empty.
  std::string scannerWhere() const {
    if (scannerDevice.empty() || scannerSource.empty()) return scannerDevice + scannerSource;
    return scannerDevice + ", " + scannerSource;
  }

  /// The window's title.
  const std::string& caption() const noexcept { return caption_; }
  /// 0 the default pointer, 11 the hourglass.
  int mousePointer() const noexcept { return mousePointer_; }
  /// True once "Close / Save" has unloaded the form: the modal display ends.
  bool unloaded() const noexcept { return unloaded_; }

  // The buttons.
  virtual void btClose_Click() = 0;
  virtual void btScan_Click() = 0;
  virtual void btSelectScanner_Click() = 0;

  /// Runs an action the operator started. An error it raises does not leave: it is written to
  /// the run log and handed to `onError`, and the form stays usable. False when it failed.
  virtual bool perform(const std::function<void()>& action) = 0;

  // Hooks the view sets while it shows the form.
  std::function<void(int number, const std::string& description)> onError;
  std::function<void()> onPointerChanged;
  std::function<void(const PageImage&)> onPage;  // a scanned page arrived
  std::function<void()> onChanged;               // a control changed outside an operator's action

 protected:
  std::string caption_;
  int mousePointer_ = 0;
  bool unloaded_ = false;
};

}  // namespace autotallix

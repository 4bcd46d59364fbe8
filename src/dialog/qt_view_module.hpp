// What the Qt view module offers the component: the setup dialog, the message box and the
// scanner chooser. The module is loaded with dlopen only when one of them is shown, so silent
// work and the command line never load Qt. Its one entry point hands out an object of this
// interface; everything else crosses as inline code or virtual calls.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "acquisition/scanner_chooser.hpp"

namespace autotallix {

class SetupForm;

class QtViewModule {
 public:
  virtual ~QtViewModule() = default;

  /// Makes the application object on first use (on the calling thread, which must be the
  /// window thread) and tells whether
  /// windows can be shown: on a real platform, and offscreen only where
  /// AUTOTALLIX_QT_OFFSCREEN=1 says that a test drives them (else a modal window nobody
  /// sees would wait for ever).
  virtual bool canShowWindows() = 0;

  /// Whether the calling thread may show windows: the application object's thread, or with
  /// none yet the process's main thread (where Qt wants it made). Elsewhere no window is shown
  /// (canShowWindows is false): a box goes to standard error, the dialog is refused.
  virtual bool onWindowThread() = 0;

  /// A modal box with the icon of `styleFlags` (16, 48, 64), one OK button and `caption`.
  virtual void showMessage(std::string_view message, long styleFlags, std::string_view caption) = 0;

  /// The operator's pick among `devices` and their sources; nullopt when cancelled. Without
  /// devices it says so and offers to look again through `lookAgain`.
  virtual std::optional<ScannerChoice> chooseScanner(const std::vector<ScannerDevice>& devices,
                                                     const ScannerChoice& current,
                                                     const ScannerChooser::LookAgain& lookAgain) = 0;

  /// Shows the form modally; returns when it has been unloaded or the window was closed.
  virtual void runSetupDialog(SetupForm& form) = 0;
};

/// The entry point's name and type.
inline constexpr const char* kQtViewEntryPoint = "autotallix_qt_view";
using QtViewEntryPoint = QtViewModule* (*)();

}  // namespace autotallix

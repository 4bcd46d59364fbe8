// Where a message box goes.
//
// `fnShowMessage` hands a message to the state's presenter when "ShowMessages" is on. The
// presenter shows it modally and returns when the operator has closed it. Presenters: a line
// on standard error (a terminal, or no display), a recorder for tests, and the Qt message box
// (the dialog's, loaded only when a display is present).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/private_api.hpp"

namespace autotallix {

/// Message-box styles in use: each with one OK button.
namespace style {
inline constexpr long Critical = 16;
inline constexpr long Exclamation = 48;
inline constexpr long Information = 64;
}  // namespace style

inline constexpr std::string_view kMessageTitle = "Auto Tallix";

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  /// Shows `message` with the icon that `styleFlags` selects and the caption `caption`; returns
  /// when it has been closed.
  virtual void show(std::string_view message, long styleFlags, std::string_view caption) = 0;
};

/// One line on standard error: "Auto Tallix: message".
class AUTOTALLIX_PRIVATE_API StderrPresenter final : public MessagePresenter {
 public:
  void show(std::string_view message, long styleFlags, std::string_view caption) override;
};

/// Keeps every message it is given, for tests.
class RecordingPresenter final : public MessagePresenter {
 public:
  struct Shown {
    std::string message;
    long style;
    std::string caption;
  };
  void show(std::string_view message, long styleFlags, std::string_view caption) override {
    shown.push_back({std::string(message), styleFlags, std::string(caption)});
  }
  std::vector<Shown> shown;
};

}  // namespace autotallix

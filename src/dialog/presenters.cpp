#include "dialog/presenters.hpp"

#include "acquisition/scanner_chooser.hpp"
#include "dialog/qt_loader.hpp"
#include "dialog/qt_view_module.hpp"
#include "messages/message_presenter.hpp"

namespace autotallix {
namespace {

// Loads the module only when a box is to be shown, so a job that shows nothing never maps Qt.
// Where no window can be shown after all, the message goes to standard error.
class QtMessagePresenter final : public MessagePresenter {
 public:
  void show(std::string_view message, long styleFlags, std::string_view caption) override {
    QtViewModule* view = loadQtView();
    if (view != nullptr && view->canShowWindows()) {
      view->showMessage(message, styleFlags, caption);
    } else {
      fallback_.show(message, styleFlags, caption);
    }
  }

 private:
  StderrPresenter fallback_;
};

// Where no window can be shown after all, the choice counts as cancelled: the current device
// stays.
class QtScannerChooser final : public ScannerChooser {
 public:
  std::optional<ScannerChoice> choose(const std::vector<ScannerDevice>& devices,
                                      const ScannerChoice& current) override {
    return chooseOrLookAgain(devices, current, [&devices] { return devices; });
  }

  std::optional<ScannerChoice> chooseOrLookAgain(const std::vector<ScannerDevice>& devices,
                                                 const ScannerChoice& current, const LookAgain& lookAgain) override {
    QtViewModule* view = loadQtView();
    if (view == nullptr || !view->canShowWindows()) return std::nullopt;
    return view->chooseScanner(devices, current, lookAgain);
  }
};

}  // namespace

std::shared_ptr<MessagePresenter> makeMessagePresenter() {
  if (displayMayBePresent()) return std::make_shared<QtMessagePresenter>();
  return std::make_shared<StderrPresenter>();
}

std::shared_ptr<ScannerChooser> makeScannerChooser() {
  if (displayMayBePresent()) return std::make_shared<QtScannerChooser>();
  return nullptr;
}

}  // namespace autotallix

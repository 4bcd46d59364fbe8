// The module's entry point: the application object, the message box, the scanner chooser and
// the setup dialog behind the QtViewModule interface.
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdlib>
#include <string>

#include "dialog/qt_view_module.hpp"
#include "setup_dialog.hpp"

namespace autotallix::qt {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The chooser lists each device with its sources beneath it; picking a device takes its default
// source. Without a device it says so, OK stays disabled, and "Look Again" lists them afresh.
std::optional<ScannerChoice> runChooser(const std::vector<ScannerDevice>& found, const ScannerChoice& current,
                                        const ScannerChooser::LookAgain& lookAgain) {
  // The dialog lives on the stack and owns the widgets made below, so they go with it on return.
  QDialog dialog;
  dialog.setObjectName("scannerChooser");
  dialog.setWindowTitle("Select Scanner");
  auto* tree = new QTreeWidget(&dialog);
  tree->setObjectName("devices");
  tree->setHeaderLabels({"Scanner", "Device"});
  tree->header()->setStretchLastSection(true);
  auto* empty = new QLabel(
      "No scanner found. Check that the scanner is connected and switched on (a network scanner: "
      "that it is reachable), then look again.",
      &dialog);
  empty->setObjectName("noScanner");
  empty->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QPushButton* again = buttons->addButton("&Look Again", QDialogButtonBox::ActionRole);
  again->setObjectName("lookAgain");
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(empty);
  layout->addWidget(tree);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, &dialog, &QDialog::accept);

  // Column 0 of each row carries the device name and source as data, so the result does not depend
  // on the displayed text.
  constexpr int kDevice = Qt::UserRole;
  constexpr int kSource = Qt::UserRole + 1;
  // Rebuilds the tree from scratch, for the first list and for each later look, and selects the
  // row matching `current` again if it is still there.
  const auto fill = [&](const std::vector<ScannerDevice>& devices) {
    tree->clear();
    for (const ScannerDevice& device : devices) {
      auto* item = new QTreeWidgetItem(tree, {text(device.vendor + " " + device.model), text(device.name)});
      item->setData(0, kDevice, text(device.name));
      // An empty source stands for the device's default. A current choice with an empty source
      // therefore selects the device row, and one with a named source selects the child row below.
      item->setData(0, kSource, QString());
      if (device.name == current.device && current.source.empty()) tree->setCurrentItem(item);
      for (const std::string& source : device.sources) {
        auto* child = new QTreeWidgetItem(item, {text(source), text(device.name)});
        child->setData(0, kDevice, text(device.name));
        child->setData(0, kSource, text(source));
        if (device.name == current.device && source == current.source) tree->setCurrentItem(child);
      }
      item->setExpanded(true);
    }
    // Reached when the current device or source is not in the list: the first device is selected,
    // so OK has something to return.
    if (tree->currentItem() == nullptr && tree->topLevelItemCount() > 0) tree->setCurrentItem(tree->topLevelItem(0));
    tree->resizeColumnToContents(0);
    const bool none = devices.empty();
    empty->setVisible(none);
    tree->setVisible(!none);
    ok->setEnabled(!none);
    (none ? static_cast<QWidget*>(again) : static_cast<QWidget*>(tree))->setFocus();
  };
  fill(found);
  // Capturing locals by reference works because the button can only be clicked while exec() below
  // is running in this same call.
  QObject::connect(again, &QPushButton::clicked, &dialog, [&] {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Declared outside the try: if the search throws, the list stays empty and fill() shows the
    // "no scanner" text.
    std::vector<ScannerDevice> devices;
    try {
      devices = lookAgain ? lookAgain() : found;
    } catch (const std::exception&) {
      // Nothing found this time either.
    }
    // Placed after the catch so that the wait cursor is also taken off after a failed search; each
    // override needs its own restore.
    QApplication::restoreOverrideCursor();
    fill(devices);
  });
  dialog.resize(420, 300);

  // The tree can be without a current item, so acceptance alone does not prove a choice.
  if (dialog.exec() != QDialog::Accepted || tree->currentItem() == nullptr) return std::nullopt;
  const QTreeWidgetItem* picked = tree->currentItem();
  return ScannerChoice{picked->data(0, kDevice).toString().toStdString(),
                       picked->data(0, kSource).toString().toStdString()};
}

// Holds no state of its own; the application object is the shared state. canShowWindows() comes
// before the methods that open windows, since it creates the QApplication that widgets need.
class QtView final : public QtViewModule {
 public:
  // With an application, its thread decides. Before there is one, only the process's main thread
  // qualifies: on Linux its thread id equals the process id, so in process 4100 a thread 4107 gets
  // false.
  bool onWindowThread() override {
    if (const QCoreApplication* application = QCoreApplication::instance()) {
      return QThread::currentThread() == application->thread();
    }
    return ::gettid() == ::getpid();
  }

  bool canShowWindows() override {
    // Widgets on another thread than the application's would crash the host.
    if (!onWindowThread()) return false;
    // An application the host already made is used as it is. Otherwise one is created here, and a
    // platform already set in the environment wins, since setenv is told not to overwrite.
    if (QCoreApplication::instance() == nullptr) {
      // Without a fallback, a missing display would abort the process.
      ::setenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen", 0);
      // QApplication keeps references to argc and argv for its whole life, so they are static and
      // not locals.
      static int argc = 1;
      static char name[] = "autotallix";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);  // lives as long as the process
    }
    // The host may have made a plain QCoreApplication, which cannot carry widgets, and a second
    // application object is not allowed beside it.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal") return true;
    // A window nobody can see would wait for ever: only a test that drives the windows asks
    // for them there.
    const char* driven = std::getenv("AUTOTALLIX_QT_OFFSCREEN");
    // Only the exact value "1" counts; unset, empty or "true" all give false.
    return driven != nullptr && std::string_view(driven) == "1";
  }

  // The box belongs to the active window, if there is one. The lengths are passed along because a
  // string_view need not end in a null character.
  void showMessage(std::string_view message, long styleFlags, std::string_view caption) override {
    showMessageBox(QApplication::activeWindow(), QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
                   styleFlags, QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
  }

  std::optional<ScannerChoice> chooseScanner(const std::vector<ScannerDevice>& devices,
                                             const ScannerChoice& current,
                                             const ScannerChooser::LookAgain& lookAgain) override {
    return runChooser(devices, current, lookAgain);
  }

  // Returns once the dialog has closed. `form` must outlive the call; the dialog hooks its
  // callbacks into it and takes them out again when destroyed.
  void runSetupDialog(SetupForm& form) override {
    SetupDialog dialog(form);
    dialog.exec();
  }

};

}  // namespace
}  // namespace autotallix::qt

// C linkage keeps the name unmangled, so it can be looked up as written, and default visibility
// exports it even if the module hides its other symbols.
extern "C" __attribute__((visibility("default"))) autotallix::QtViewModule* autotallix_qt_view() {
  // Built on the first call and shared by all later ones; the caller gets a borrowed pointer and
  // must not delete it.
  static autotallix::qt::QtView view;
  return &view;
}

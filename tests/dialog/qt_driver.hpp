// Driving modal Qt windows from a test: the application object, finding a window by name,
// and running steps once a modal window is up.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <string>

namespace autotallix::test {

/// The application, offscreen, with windows shown there for the test to drive. An offscreen
/// platform the test's environment configures (a screen of a given size) is kept.
inline QApplication& application() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || std::string(platform).rfind("offscreen", 0) != 0) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("AUTOTALLIX_QT_OFFSCREEN", "1", 1);
  static int argc = 1;
  static char name[] = "dialog_qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

inline QWidget* topLevel(const char* name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) return widget;
  }
  return nullptr;
}

/// Runs `steps` on the window named `name` once the event loop of its exec() runs. If the
/// steps leave it open, it is rejected so the test cannot hang.
inline void whenShown(const char* name, std::function<void(QWidget&)> steps) {
  QTimer::singleShot(0, [name, steps] {
    QWidget* window = topLevel(name);
    if (window == nullptr) {
      ADD_FAILURE() << name << " is not shown";
      return;
    }
    steps(*window);
    if (window->isVisible()) {
      if (auto* dialog = qobject_cast<QDialog*>(window)) dialog->done(QDialog::Rejected);
    }
  });
}

/// Closes the message box that comes up next and tells its text, icon and buttons.
struct BoxSeen {
  bool shown = false;
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int buttons = 0;
};

inline void closeNextBox(BoxSeen& seen) {
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    seen.shown = true;
    seen.text = box->text();
    seen.title = box->windowTitle();
    seen.icon = box->icon();
    seen.buttons = static_cast<int>(box->buttons().size());
    box->accept();
  });
}

/// Clicks a check box or option button where its indicator is (its centre may be empty).
inline void clickIndicator(QWidget* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

}  // namespace autotallix::test

// The setup dialog: Qt widgets placed as the form lays them out (twips / 15 = pixels at
// 96 dpi), bound both ways to the form's controls. Each widget is named after its control, so
// tests find it with findChild. Captions have keyboard accelerators, Return is "Close / Save",
// and on a screen too small for the form (a scale factor of 2 on 1024 x 768) the form scrolls
// inside a window that fits.
#pragma once

#include <QDialog>
#include <QSize>

#include <functional>
#include <string>
#include <vector>

#include "dialog/setup_form.hpp"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;
class QWidget;

namespace autotallix::qt {

class PageView;

/// Shows a message box: the icon of `styleFlags` (16, 48, 64), one OK button.
void showMessageBox(QWidget* parent, const QString& message, long styleFlags, const QString& caption);

class SetupDialog final : public QDialog {
 public:
  explicit SetupDialog(SetupForm& form);
  ~SetupDialog() override;

  /// Shows every control's state again.
  void refresh();

 protected:
  void reject() override;  // the window's own close button: ends without saving

 private:
  /// A label; what `suffix` gives, when there is one and it is not empty, is shown in brackets
  /// after its caption.
  QLabel* label(QWidget* parent, Label& control, const char* name, int l, int t, int w, int h,
                std::function<std::string()> suffix = {});
  void statusLine(QWidget* parent, int l, int t, int w, int h);
  QCheckBox* checkBox(QWidget* parent, CheckBox& control, const char* name, int l, int t, int w, int h);
  QRadioButton* option(QWidget* parent, OptionButton& control, const char* name, int l, int t, int w, int h);
  QComboBox* comboBox(QWidget* parent, ComboBox& control, const char* name, int l, int t, int w, int h);
  QLineEdit* textBox(QWidget* parent, TextBox& control, const char* name, int l, int t, int w, int h);
  QAbstractButton* button(QWidget* parent, const char* caption, const char* name, void (SetupForm::*click)(), int l,
                          int t, int w, int h);
  /// The form's size where the screen has room for it; else a window that fits, scrolling.
  void fitToScreen(QScrollArea& scroller, QSize page);
  /// Runs an operator's action on the form, then shows the result; ignored while one runs.
  void act(const std::function<void()>& action);
  void pointerChanged();

  SetupForm& form_;
  PageView* page_ = nullptr;
  std::vector<std::function<void()>> refreshers_;
  bool busy_ = false;
  bool waitCursor_ = false;
};

}  // namespace autotallix::qt

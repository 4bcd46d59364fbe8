#include "setup_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "page_view.hpp"

namespace autotallix::qt {
namespace {

// Positions are given in twips as the form lays them out; at 96 dpi a pixel is 15 twips.
constexpr int px(int twips) { return twips / 15; }

void place(QWidget* widget, int l, int t, int w, int h) { widget->setGeometry(px(l), px(t), px(w), px(h)); }

// The caption's colour while the control is usable; a disabled one keeps the style's grey.
void colour(QWidget* widget, Qt::GlobalColor colour) {
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, colour);
    palette.setColor(group, QPalette::ButtonText, colour);
    palette.setColor(group, QPalette::Text, colour);
  }
  widget->setPalette(palette);
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// The keyboard accelerator of each caption: the letter after "&", one a letter for the whole
// form. The captions themselves are the form's, unchanged.
struct Accelerator {
  const char* name;
  const char* caption;
};
constexpr Accelerator kAccelerators[] = {
    {"Label2", "&Pixel Type"},
    {"Label1", "&Resolution (DPI)"},
    {"chkDuplex", "&Duplex Scan"},
    {"chkInvert", "&Invert"},
    {"chkStamp", "Add &Stamp"},
    {"lblOcrLanguage", "OCR La&nguage"},
    {"chkAutoRotate", "Turn Pa&ges Upright"},
    {"chkDeskew", "Des&kew"},
    {"chkMessages", "Show &Messages"},
    {"chkSkipBlankPages", "Skip &Blank Pages"},
    {"chkOverwriteFile", "&Overwrite Existing File"},
    {"chkAddTo", "&Add Scanned File to"},
    {"optTallix", "Ta&llix"},
    {"optMurvane", "M&urvane"},
    {"Label4", "Location of runtime &file"},
    {"btSelectScanner", "S&elect Scanner"},
    {"btScan", "&Test Scanner"},
    {"btClose", "&Close / Save"},
};

// The caption with its accelerator where it is the form's own caption (one changed by code is
// shown as it is).
QString withAccelerator(const char* name, const std::string& caption) {
  for (const Accelerator& accelerator : kAccelerators) {
    if (std::string_view(accelerator.name) != name) continue;
    QString marked = QString::fromUtf8(accelerator.caption);
    if (QString(marked).remove('&') == text(caption)) return marked;
  }
  QString plain = text(caption);
  return plain.replace("&", "&&");
}

// The text-recognition rows below the stamp's (the languages, then how pages are shown): the
// scan parameters' frame is this much taller than the form's, and what lies below it moves
// down as much.
constexpr int kOcrRow = 780;

// Room the window manager's frame takes around the window.
constexpr int kFrameAllowanceWidth = 16;
constexpr int kFrameAllowanceHeight = 48;

}  // namespace

void showMessageBox(QWidget* parent, const QString& message, long styleFlags, const QString& caption) {
  QMessageBox box(parent);
  switch (styleFlags & 0x70) {
    case 16: box.setIcon(QMessageBox::Critical); break;
    case 32: box.setIcon(QMessageBox::Question); break;
    case 48: box.setIcon(QMessageBox::Warning); break;
    case 64: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  box.setWindowTitle(caption);
  box.setText(message);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

SetupDialog::SetupDialog(SetupForm& form) : QDialog(nullptr), form_(form) {
  setObjectName("frmScan");
  setWindowTitle(text(form.caption()));
  QFont font("Arial");
  font.setPointSize(8);
  setFont(font);

  // The controls lie on a page of the form's size; where the screen is smaller (a high scale
  // factor on a small screen) the page scrolls inside the window.
  auto* content = new QWidget;
  content->setObjectName("formPage");
  content->setFixedSize(px(9375), px(6885 + kOcrRow));
  auto* scroller = new QScrollArea(this);
  scroller->setObjectName("formScroller");
  scroller->setFrameShape(QFrame::NoFrame);
  // Not a stop of its own for Tab, where it would show nothing: it scrolls to the control that
  // has the focus.
  scroller->setFocusPolicy(Qt::NoFocus);
  scroller->setWidget(content);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroller);

  QLabel* heading = label(content, form.Label3, "Label3", 120, 120, 2685, 435);
  QFont headingFont("Arial");
  headingFont.setPointSize(18);
  heading->setFont(headingFont);

  auto* frame2 = new QGroupBox(content);
  frame2->setObjectName("Frame2");
  place(frame2, 120, 480, 4215, 1935 + kOcrRow);
  label(frame2, form.Label2, "Label2", 360, 300, 735, 195);
  comboBox(frame2, form.cmbPixelType, "cmbPixelType", 1680, 240, 2295, 315);
  label(frame2, form.Label1, "Label1", 360, 720, 1275, 195);
  comboBox(frame2, form.cmbResolution, "cmbResolution", 1680, 660, 855, 315);
  checkBox(frame2, form.chkDuplex, "chkDuplex", 240, 1080, 1455, 375);
  checkBox(frame2, form.chkInvert, "chkInvert", 2040, 1080, 1695, 375);
  checkBox(frame2, form.chkStamp, "chkStamp", 240, 1560, 1215, 255);
  textBox(frame2, form.txtStampText, "txtStampText", 1560, 1560, 2415, 285);
  label(frame2, form.lblOcrLanguage, "lblOcrLanguage", 240, 1950, 1215, 255);
  textBox(frame2, form.txtOcrLanguage, "txtOcrLanguage", 1560, 1950, 2415, 285);
  checkBox(frame2, form.chkAutoRotate, "chkAutoRotate", 240, 2340, 1935, 255);
  checkBox(frame2, form.chkDeskew, "chkDeskew", 2280, 2340, 1695, 255);

  auto* frame1 = new QGroupBox(content);
  frame1->setObjectName("Frame1");
  place(frame1, 120, 2400 + kOcrRow, 4215, 2295);
  checkBox(frame1, form.chkMessages, "chkMessages", 240, 120, 1695, 375);
  checkBox(frame1, form.chkSkipBlankPages, "chkSkipBlankPages", 2040, 120, 1935, 375);
  checkBox(frame1, form.chkOverwriteFile, "chkOverwriteFile", 240, 480, 2415, 375);
  checkBox(frame1, form.chkAddTo, "chkAddTo", 240, 840, 1935, 375);
  option(frame1, form.optTallix, "optTallix", 600, 1200, 1335, 375);
  option(frame1, form.optMurvane, "optMurvane", 1920, 1200, 1455, 375);
  label(frame1, form.Label4, "Label4", 120, 1680, 3495, 255);
  textBox(frame1, form.txtApplicationPath, "txtApplicationPath", 120, 1920, 3855, 285);

  button(content, "Select Scanner", "btSelectScanner", &SetupForm::btSelectScanner_Click, 240, 4920 + kOcrRow, 1500, 375);
  button(content, "Test Scanner", "btScan", &SetupForm::btScan_Click, 2520, 4920 + kOcrRow, 1500, 375);
  label(content, form.lblScanner, "lblScanner", 240, 5400 + kOcrRow, 1065, 195,
        [&form] { return form.scannerWhere(); });
  // The capability is the scanner's, shown here; the operator does not change it.
  QCheckBox* capability =
      checkBox(content, form.chkDuplexCapability, "chkDuplexCapability", 1440, 5520 + kOcrRow, 1575, 375);
  colour(capability, Qt::black);
  capability->setFocusPolicy(Qt::NoFocus);
  disconnect(capability, &QCheckBox::clicked, nullptr, nullptr);
  connect(capability, &QCheckBox::clicked, this, [this] { refresh(); });
  QLabel* message = label(content, form.lblMsg, "lblMsg", 480, 5880 + kOcrRow, 3465, 195);
  colour(message, Qt::red);
  // Return is "Close / Save", as on the form the dialog comes from.
  auto* close = qobject_cast<QPushButton*>(
      button(content, "Close / Save", "btClose", &SetupForm::btClose_Click, 480, 6240 + kOcrRow, 1500, 495));
  close->setDefault(true);
  statusLine(content, 2100, 6240 + kOcrRow, 2235, 495);

  // A label's accelerator moves to the control beside it.
  const std::pair<const char*, const char*> buddies[] = {
      {"Label2", "cmbPixelType"}, {"Label1", "cmbResolution"}, {"Label4", "txtApplicationPath"},
      {"lblOcrLanguage", "txtOcrLanguage"}};
  for (const auto& [name, buddy] : buddies) {
    content->findChild<QLabel*>(name)->setBuddy(content->findChild<QWidget*>(buddy));
  }

  page_ = new PageView(content);
  page_->setObjectName("ctrlImage");
  place(page_, 4440, 120, 4815, 6615 + kOcrRow);

  form.onError = [this](int number, const std::string& description) {
    showMessageBox(this, QString("Run-time error %1:\n\n%2").arg(number).arg(text(description)), 16,
                   "Auto Tallix");
  };
  form.onPointerChanged = [this] { pointerChanged(); };
  form.onPage = [this](const PageImage& page) { page_->showPage(page); };
  form.onChanged = [this] { refresh(); };
  refresh();
  fitToScreen(*scroller, content->size());
}

void SetupDialog::fitToScreen(QScrollArea& scroller, QSize page) {
  const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  const QSize room = shown != nullptr
                         ? shown->availableGeometry().size() - QSize(kFrameAllowanceWidth, kFrameAllowanceHeight)
                         : page;
  if (page.width() <= room.width() && page.height() <= room.height()) {
    // The form's own size, and nothing scrolls.
    scroller.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFixedSize(page);
    return;
  }
  // Scroll bars take room in the window; it never grows beyond the page with them.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  setMaximumSize(page + QSize(bar, bar));
  resize(page.boundedTo(room));
}

SetupDialog::~SetupDialog() {
  form_.onError = nullptr;
  form_.onPointerChanged = nullptr;
  form_.onPage = nullptr;
  form_.onChanged = nullptr;
  if (waitCursor_) QApplication::restoreOverrideCursor();
}

void SetupDialog::refresh() {
  for (const auto& show : refreshers_) show();
}

void SetupDialog::reject() {
  if (!busy_) QDialog::reject();
}

void SetupDialog::act(const std::function<void()>& action) {
  if (busy_) {
    refresh();
    return;
  }
  busy_ = true;
  form_.perform(action);
  busy_ = false;
  refresh();
  if (form_.unloaded()) accept();
}

void SetupDialog::pointerChanged() {
  const bool wait = form_.mousePointer() == 11;
  if (wait == waitCursor_) return;
  waitCursor_ = wait;
  if (wait) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

QLabel* SetupDialog::label(QWidget* parent, Label& control, const char* name, int l, int t, int w, int h,
                           std::function<std::string()> suffix) {
  auto* widget = new QLabel(parent);
  widget->setObjectName(name);
  place(widget, l, t, w, h);
  colour(widget, Qt::blue);
  // A label grows to its text where the font here is wider than the one the layout was made
  // for, so that no caption is cut; it never shrinks below its place.
  const QSize designed(px(w), px(h));
  refreshers_.push_back([widget, &control, designed, name, suffix = std::move(suffix)] {
    QString shown = withAccelerator(name, control.caption);
    if (const std::string extra = suffix ? suffix() : std::string(); !extra.empty()) {
      shown += " (" + QString(text(extra)).replace("&", "&&") + ")";
    }
    widget->setText(shown);
    widget->resize(std::max(designed.width(), widget->sizeHint().width()), designed.height());
  });
  return widget;
}

// Beside "Close / Save", in the room the form leaves there: what the last test scan did.
void SetupDialog::statusLine(QWidget* parent, int l, int t, int w, int h) {
  auto* widget = new QLabel(parent);
  widget->setObjectName("lblStatus");
  widget->setWordWrap(true);
  widget->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  widget->setTextFormat(Qt::PlainText);
  place(widget, l, t, w, h);
  refreshers_.push_back([widget, this] {
    widget->setText(text(form_.lblStatus.caption));
    widget->setToolTip(widget->text());
  });
}

QCheckBox* SetupDialog::checkBox(QWidget* parent, CheckBox& control, const char* name, int l, int t, int w, int h) {
  auto* widget = new QCheckBox(withAccelerator(name, control.caption), parent);
  widget->setObjectName(name);
  place(widget, l, t, w, h);
  colour(widget, Qt::blue);
  refreshers_.push_back([widget, &control] {
    const QSignalBlocker block(widget);
    widget->setChecked(control.ticked());
    widget->setEnabled(control.enabled);
  });
  connect(widget, &QCheckBox::clicked, this, [this, &control](bool checked) {
    act([&control, checked] { control.setValue(checked ? 1 : 0); });
  });
  return widget;
}

QRadioButton* SetupDialog::option(QWidget* parent, OptionButton& control, const char* name, int l, int t, int w,
                                  int h) {
  auto* widget = new QRadioButton(withAccelerator(name, control.caption), parent);
  widget->setObjectName(name);
  // The form keeps the group (both may be deselected); the widget only shows it.
  widget->setAutoExclusive(false);
  place(widget, l, t, w, h);
  colour(widget, Qt::blue);
  refreshers_.push_back([widget, &control] {
    const QSignalBlocker block(widget);
    widget->setChecked(control.selected());
    widget->setEnabled(control.enabled);
  });
  connect(widget, &QRadioButton::clicked, this,
          [this, &control] { act([&control] { control.setSelected(true); }); });
  return widget;
}

QComboBox* SetupDialog::comboBox(QWidget* parent, ComboBox& control, const char* name, int l, int t, int w, int h) {
  auto* widget = new QComboBox(parent);
  widget->setObjectName(name);
  widget->setEditable(false);  // an entry can be picked, not typed
  place(widget, l, t, w, h);
  refreshers_.push_back([widget, &control] {
    const QSignalBlocker block(widget);
    if (widget->count() != static_cast<int>(control.items().size())) {
      widget->clear();
      for (const auto& item : control.items()) widget->addItem(text(item));
    }
    widget->setCurrentIndex(control.listIndex());
    widget->setEnabled(control.enabled);
  });
  connect(widget, &QComboBox::activated, this, [this, &control](int index) {
    act([&control, index] { control.setListIndex(static_cast<std::int16_t>(index)); });
  });
  return widget;
}

QLineEdit* SetupDialog::textBox(QWidget* parent, TextBox& control, const char* name, int l, int t, int w, int h) {
  auto* widget = new QLineEdit(parent);
  widget->setObjectName(name);
  place(widget, l, t, w, h);
  refreshers_.push_back([widget, &control] {
    const QSignalBlocker block(widget);
    const QString shown = text(control.text());
    if (widget->text() != shown) widget->setText(shown);
    widget->setEnabled(control.enabled);
  });
  connect(widget, &QLineEdit::textEdited, this, [this, &control](const QString& typed) {
    act([&control, value = typed.toStdString()] { control.setText(value); });
  });
  return widget;
}

QAbstractButton* SetupDialog::button(QWidget* parent, const char* caption, const char* name,
                                     void (SetupForm::*click)(), int l, int t, int w, int h) {
  auto* widget = new QPushButton(withAccelerator(name, caption), parent);
  widget->setObjectName(name);
  widget->setAutoDefault(false);
  place(widget, l, t, w, h);
  connect(widget, &QPushButton::clicked, this, [this, click] { act([this, click] { (form_.*click)(); }); });
  return widget;
}

}  // namespace autotallix::qt

// The setup dialog through the real Qt widgets, offscreen: its layout, and clicks, picks and
// typing that reach the store.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QCursor>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "acquisition/scanner_chooser.hpp"
#include "automation/scan_job.hpp"
#include "dialog/presenters.hpp"
#include "form_fixture.hpp"
#include "qt_driver.hpp"

namespace autotallix::test {
namespace {

// The SANE test scanner, through the project's configuration. The test backend leaks a buffer
// when a batch ends; kept loaded past sane_exit, its frames stay named, so the leak checker's
// suppression for libsane applies.
void useTestScanner() {
  // The handle is dropped because RTLD_NODELETE keeps the library mapped whatever is closed later.
  // Of the two variables, SANE_CONFIG_DIR replaces a value already in the environment (last
  // argument 1), while SANE_DEFAULT_DEVICE leaves one that is set there (last argument 0), so
  // another device can be given from outside.
  dlopen(SANE_BACKEND_DIR "/libsane-test.so.1", RTLD_LAZY | RTLD_NODELETE);
  ::setenv("SANE_CONFIG_DIR", AUTOTALLIX_SOURCE_DIR "/tests/sane", 1);
  ::setenv("SANE_DEFAULT_DEVICE", "test:0", 0);
  keepSaneBackendLoaded("test");
}

// Searches the window's descendants by object name and by type, so a widget of another class
// counts as not found. A function that returns a value cannot use ASSERT_*, so the failure is
// recorded and null is returned; a caller that wants to go on after that must test for null, as
// the layout loop does.
template <class W>
W* child(QWidget& window, const char* name) {
  W* widget = window.findChild<W*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

class SetupDialogTest : public ::testing::Test {
 protected:
  // Qt ends the process when a widget is made before the application object. gtest constructs the
  // fixture, f included, before it calls SetUp, so nothing in the construction of f can count on
  // this call.
  void SetUp() override { application(); }
  // gtest makes a new fixture object for each test, so each test starts with its own f.
  FormFixture f;
};

TEST_F(SetupDialogTest, LaysOutTheFormAsDesigned) {
  auto form = f.open();
  struct Place {
    const char* name;
    int left, top, width, height;  // twips, relative to the form or the frame
  };
  // The form's layout, with two rows more in the scan parameters' frame: the text recognition's
  // language below the stamp, and how pages are shown; what lies below that frame is lower by
  // as much.
  constexpr int row = 780;
  // There are 15 twips to a pixel: cmbPixelType at 1680, 240 with 2295 x 315 becomes 112, 16 with
  // 153 x 21 pixels. The rows from the stamp down are 390 twips apart (1560, 1950, 2340), so the
  // two added rows make up the 780 of "row", or 52 pixels. Positions are compared with
  // QWidget::pos(), which is relative to the direct parent; moving a control to another frame
  // therefore changes its numbers here.
  const Place places[] = {
      {"Label3", 120, 120, 2685, 435},          {"Frame2", 120, 480, 4215, 1935 + row},
      {"Label2", 360, 300, 735, 195},           {"cmbPixelType", 1680, 240, 2295, 315},
      {"Label1", 360, 720, 1275, 195},          {"cmbResolution", 1680, 660, 855, 315},
      {"chkDuplex", 240, 1080, 1455, 375},      {"chkInvert", 2040, 1080, 1695, 375},
      {"chkStamp", 240, 1560, 1215, 255},       {"txtStampText", 1560, 1560, 2415, 285},
      {"lblOcrLanguage", 240, 1950, 1215, 255}, {"txtOcrLanguage", 1560, 1950, 2415, 285},
      {"chkAutoRotate", 240, 2340, 1935, 255},  {"chkDeskew", 2280, 2340, 1695, 255},
      {"Frame1", 120, 2400 + row, 4215, 2295},        {"chkMessages", 240, 120, 1695, 375},
      {"chkSkipBlankPages", 2040, 120, 1935, 375},
      {"chkOverwriteFile", 240, 480, 2415, 375}, {"chkAddTo", 240, 840, 1935, 375},
      {"optTallix", 600, 1200, 1335, 375},      {"optMurvane", 1920, 1200, 1455, 375},
      {"Label4", 120, 1680, 3495, 255},         {"txtApplicationPath", 120, 1920, 3855, 285},
      {"btSelectScanner", 240, 4920 + row, 1500, 375}, {"btScan", 2520, 4920 + row, 1500, 375},
      {"lblScanner", 240, 5400 + row, 1065, 195}, {"chkDuplexCapability", 1440, 5520 + row, 1575, 375},
      {"lblMsg", 480, 5880 + row, 3465, 195},   {"btClose", 480, 6240 + row, 1500, 495},
      {"ctrlImage", 4440, 120, 4815, 6615 + row},
  };
  // Registered before showModal(), which returns when the dialog has ended; the checks run while
  // the window is up. The lambda holds references to locals of the test, so these must outlive
  // showModal().
  whenShown("frmScan", [&](QWidget& window) {
    EXPECT_EQ(window.windowTitle(), "Auto Tallix 1.0.5");
    // The height is (6885 + 780) / 15 = 511 pixels. The image ends at (4440 + 4815) / 15 = 617,
    // which leaves 8 of the 625 pixels as the right margin.
    EXPECT_EQ(window.size(), QSize(625, (6885 + row) / 15));
    auto* scroller = child<QScrollArea>(window, "formScroller");
    EXPECT_FALSE(scroller->verticalScrollBar()->isVisible() || scroller->horizontalScrollBar()->isVisible())
        << "the form fits: nothing scrolls";
    // A viewport as large as the window shows that neither a scroll bar nor a frame of the
    // scroller takes room from the form.
    EXPECT_EQ(scroller->viewport()->size(), QSize(625, (6885 + row) / 15));
    for (const Place& p : places) {
      QWidget* widget = child<QWidget>(window, p.name);
      if (widget == nullptr) continue;
      const QRect designed(p.left / 15, p.top / 15, p.width / 15, p.height / 15);
      // ctrlImage is a QLabel too, but it is the area pages are drawn in, so it is held to its
      // exact rectangle with the other controls.
      if (qobject_cast<QLabel*>(widget) != nullptr && widget->objectName() != "ctrlImage") {
        // Labels may grow to their text, never shrink or move.
        EXPECT_EQ(widget->pos(), designed.topLeft()) << p.name;
        EXPECT_EQ(widget->height(), designed.height()) << p.name;
        EXPECT_GE(widget->width(), designed.width()) << p.name;
        EXPECT_GE(widget->width(), widget->sizeHint().width()) << p.name << " shows its whole text";
      } else {
        EXPECT_EQ(widget->geometry(), designed) << p.name;
      }
    }
    QLabel* heading = child<QLabel>(window, "Label3");
    EXPECT_EQ(heading->text(), "Auto Tallix");
    EXPECT_EQ(heading->font().pointSize(), 18);
    EXPECT_EQ(heading->font().family(), "Arial");
    EXPECT_EQ(child<QLabel>(window, "lblMsg")->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(child<QLabel>(window, "lblMsg")->text(), "These parameters will be used for silent scanning");
    for (const char* name : {"Label1", "Label2", "Label4", "lblScanner", "chkInvert", "chkAddTo", "optTallix"}) {
      // The colour group is named because chkAddTo is disabled here: the plain lookup would give
      // its disabled colour, while the blue is kept in the Active group.
      EXPECT_EQ(child<QWidget>(window, name)->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::blue)) << name;
    }
    EXPECT_NE(child<QWidget>(window, "chkDuplexCapability")->palette().color(QPalette::Active, QPalette::WindowText),
              QColor(Qt::blue));
    // Reads the Disabled group, the one in which chkDuplex is drawn in this test. A colour set for
    // every group at once would show up here as blue.
    EXPECT_NE(child<QWidget>(window, "chkDuplex")->palette().color(QPalette::Disabled, QPalette::WindowText),
              QColor(Qt::blue))
        << "a disabled caption is grey";
    EXPECT_EQ(child<QLabel>(window, "lblScanner")->text(), "Scripted Scanner");
    for (const char* name : {"cmbPixelType", "cmbResolution"}) {
      EXPECT_FALSE(child<QComboBox>(window, name)->isEditable()) << name;
    }
    EXPECT_EQ(child<QComboBox>(window, "cmbPixelType")->currentText(), "Black & White (1 Bit)");
    EXPECT_EQ(child<QComboBox>(window, "cmbResolution")->currentText(), "200");
    // Six entries give the indices 0 to 5 that the "DPI" key holds. The "200" shown above is index
    // 1, and the tests below rely on 0 being "150", 4 being "350" and 5 being "400".
    EXPECT_EQ(child<QComboBox>(window, "cmbResolution")->count(), 6);
    // This test stores no DuplexCapability. With "1" stored the box is enabled, as the duplex test
    // further down shows.
    EXPECT_FALSE(child<QCheckBox>(window, "chkDuplex")->isEnabled());
    // Neither Tallix nor Murvane has an EmployeeId in the store here, so there is no application
    // to add to.
    EXPECT_FALSE(child<QCheckBox>(window, "chkAddTo")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(window, "txtStampText")->text(), "Auto Tallix");
    EXPECT_EQ(child<QLineEdit>(window, "txtApplicationPath")->text(), "NA");
    EXPECT_EQ(child<QPushButton>(window, "btClose")->text(), "&Close / Save") << "the caption with its accelerator";
  });
  form->showModal();
}

TEST_F(SetupDialogTest, ClicksPicksAndTypingReachTheStoreAndCloseSaveEndsTheDialog) {
  auto form = f.open();
  whenShown("frmScan", [&](QWidget& window) {
    clickIndicator(child<QCheckBox>(window, "chkInvert"));
    EXPECT_EQ(f.keys()["Invert"], "1");
    clickIndicator(child<QCheckBox>(window, "chkStamp"));
    EXPECT_EQ(f.keys()["AddStamp"], "1");
    // The second click must write "0" over the "1"; the key stays in the store when the box is
    // unticked.
    clickIndicator(child<QCheckBox>(window, "chkStamp"));
    EXPECT_EQ(f.keys()["AddStamp"], "0");

    QComboBox* resolution = child<QComboBox>(window, "cmbResolution");
    // The list starts at index 1 ("200"), so three steps down lead to index 4 ("350"). That index,
    // not the resolution, is what Close / Save stores below.
    for (int i = 0; i < 3; ++i) QTest::keyClick(resolution, Qt::Key_Down);
    EXPECT_EQ(resolution->currentText(), "350");
    QTest::keyClick(child<QComboBox>(window, "cmbPixelType"), Qt::Key_Down);
    // Tested with count() because operator[] would give an empty text for an absent key and so
    // could not tell absent from empty.
    EXPECT_EQ(f.keys().count("DPI"), 0u) << "lists are saved by Close / Save only";

    QLineEdit* stamp = child<QLineEdit>(window, "txtStampText");
    // The keys go in at the cursor, which stands behind the preset "Auto Tallix", so the text is
    // extended and not replaced.
    QTest::keyClicks(stamp, " Copy");
    EXPECT_EQ(f.keys()["StampText"], "Auto Tallix Copy");
    QTest::keyClicks(child<QLineEdit>(window, "txtOcrLanguage"), "eng");
    EXPECT_EQ(f.keys()["OcrLanguage"], "eng") << "saved as it is typed, like the stamp text";
    // The unticked state is checked first, so that the "1" found afterwards comes from the click
    // and not from a default.
    for (const auto& [box, key] : {std::pair{"chkAutoRotate", "AutoRotate"}, std::pair{"chkDeskew", "Deskew"}}) {
      EXPECT_FALSE(child<QCheckBox>(window, box)->isChecked()) << "off by default: " << key;
      clickIndicator(child<QCheckBox>(window, box));
      EXPECT_EQ(f.keys()[key], "1") << "saved as it is clicked";
    }
    QLineEdit* folder = child<QLineEdit>(window, "txtApplicationPath");
    // The box starts with "NA"; without the selection the typed path would be added to that text
    // instead of replacing it.
    folder->selectAll();
    QTest::keyClicks(folder, "/srv/scans");

    QTest::mouseClick(child<QPushButton>(window, "btClose"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible()) << "Close / Save ends the dialog";
  });
  form->showModal();

  // unloaded() tells the two ways out apart: it is true after btClose and false after the window's
  // own close button.
  EXPECT_TRUE(form->unloaded());
  Keys keys = f.keys();
  // The stored values are list indices: 1 plus three steps gives 4 for the resolution, 0 plus one
  // step gives 1 for the pixel type.
  EXPECT_EQ(keys["DPI"], "4");
  EXPECT_EQ(keys["PixelType"], "1");
  EXPECT_EQ(keys["Invert"], "1");
  EXPECT_EQ(keys["AppPath"], "/srv/scans");
  EXPECT_EQ(keys["StampText"], "Auto Tallix Copy");
}

// The keyboard alone: every caption has an accelerator of its own, Alt+letter works the control
// (or the one a label stands for), and Return is "Close / Save".
TEST_F(SetupDialogTest, TheKeyboardAloneSetsTheParametersAndReturnSavesAndCloses) {
  auto form = f.open();
  whenShown("frmScan", [&](QWidget& window) {
    QApplication::setActiveWindow(&window);
    // Accelerators and focus work in the active window, so the keys below have to wait for it. An
    // ASSERT in here leaves the lambda, not the test: the lines after showModal() still run and
    // fail as well.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Maps each lower-case accelerator letter to the first control that has it. emplace() does not
    // replace an entry, so on a clash the message can name both controls.
    std::map<QChar, QString> letters;
    const char* captioned[] = {"Label1", "Label2", "Label4", "chkDuplex", "chkInvert", "chkStamp", "chkAutoRotate", "chkDeskew", "chkMessages",
                               "chkSkipBlankPages", "chkOverwriteFile", "chkAddTo", "optTallix", "optMurvane", "btSelectScanner",
                               "btScan", "btClose"};
    for (const char* name : captioned) {
      QWidget* widget = child<QWidget>(window, name);
      // QLabel and QAbstractButton have no common base with a text(), so the caption is fetched
      // through whichever cast succeeds.
      const QString caption = qobject_cast<QLabel*>(widget) ? qobject_cast<QLabel*>(widget)->text()
                                                            : qobject_cast<QAbstractButton*>(widget)->text();
      const qsizetype at = caption.indexOf('&');
      ASSERT_GE(at, 0) << name << " has no accelerator: " << caption.toStdString();
      // In "&Close / Save" the mark is at 0 and the letter is "C", kept as "c". Lower case is
      // needed for the comparison because Alt+C and Alt+c are the same accelerator.
      const QChar letter = caption.at(at + 1).toLower();
      EXPECT_TRUE(letters.emplace(letter, name).second)
          << name << " and " << letters[letter].toStdString() << " share Alt+" << QString(letter).toStdString();
    }
    // Return typed in a text box goes to the default button, which is what the last key of this
    // test depends on.
    EXPECT_TRUE(child<QPushButton>(window, "btClose")->isDefault());
    for (const char* name : {"btSelectScanner", "btScan"}) {
      EXPECT_FALSE(child<QPushButton>(window, name)->isDefault()) << name;
      // Qt turns autoDefault on for push buttons in a QDialog, and such a button becomes the
      // default while it has the focus. It has to be switched off for these two, or Return would
      // scan or open the chooser instead of saving.
      EXPECT_FALSE(child<QPushButton>(window, name)->autoDefault()) << name << " would take Return while focused";
    }

    // The key is sent to the window and not to chkInvert, so the accelerator itself has to find
    // the box.
    QTest::keyClick(&window, Qt::Key_I, Qt::AltModifier);
    // A button's accelerator clicks it as an animation, when its timer runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.keys()["Invert"] == "1"; }, 10000)) << "Alt+I ticks Invert";
    QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(window, "cmbResolution")) << "Alt+R goes to the list";
    // Sent to whatever has the focus, so the step reaches the list when Alt+R really moved there.
    // One step from index 1 gives the "2" expected in "DPI" below.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(window, "txtApplicationPath"));
    // Ctrl+A selects the "NA" in the folder box, so that the path typed next replaces it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "/srv/keys");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(window.isVisible()) << "Return is Close / Save";
  });
  form->showModal();
  EXPECT_TRUE(form->unloaded());
  Keys keys = f.keys();
  EXPECT_EQ(keys["DPI"], "2");
  EXPECT_EQ(keys["AppPath"], "/srv/keys");
  EXPECT_EQ(keys["Invert"], "1");
}

// A host that calls from a worker thread while its application lives on the main thread: no
// widget is made there (it would crash the host); the dialog is refused, a box goes to the
// terminal.
TEST_F(SetupDialogTest, OffTheGuiThreadTheDialogIsRefusedAndABoxGoesToStandardError) {
  // The form is made here on the test's thread and only shown from the worker, so the refusal
  // comes from showModal() itself.
  auto form = f.open();
  int number = 0;
  std::string description;
  std::string boxOutput;
  // The error is caught inside the thread, because an exception that leaves a std::thread's
  // function ends the process. Number and text are carried out through the captured locals.
  std::thread worker([&] {
    try {
      form->showModal();
    } catch (const RuntimeError& error) {
      number = error.number();
      description = error.description();
    }
    // The capture covers the standard error of the whole process. The test's own thread waits in
    // join() meanwhile, so it adds nothing to the text. The presenter is also made on the worker,
    // since the thread it runs on is what matters here.
    testing::internal::CaptureStderr();
    makeMessagePresenter()->show("Scan error", 16, "Auto Tallix");
    boxOutput = testing::internal::GetCapturedStderr();
  });
  // join() must come before the checks: it makes the worker's writes to number, description and
  // boxOutput visible here, so no lock is needed.
  worker.join();
  EXPECT_EQ(number, err::NoDisplay);
  EXPECT_NE(description.find("GUI thread"), std::string::npos) << description;
  // The line is the title, a colon and the text; the 16 passed to show() leaves no trace in it.
  EXPECT_EQ(boxOutput, "Auto Tallix: Scan error\n");
  // Also holds when other top-level widgets exist, as long as none of them is frmScan.
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() || topLevel("frmScan") == nullptr);
}

// The device's name tells two scanners of one model apart; the chosen source follows it.
TEST_F(SetupDialogTest, TheScannersLabelShowsTheDeviceAndTheChosenSourceBesideItsName) {
  struct Case {
    const char* device;
    const char* source;
    const char* shown;
  };
  // Device and source share one pair of brackets, device first, joined by a comma. With neither of
  // them the brackets are left out too.
  const Case cases[] = {
      {"", "", "Scripted Scanner"},
      {"", "Automatic Document Feeder", "Scripted Scanner (Automatic Document Feeder)"},
      {"", "Front & Back", "Scripted Scanner (Front && Back)"},  // "&&" shows one "&", not an accelerator
      {"scripted:1", "", "Scripted Scanner (scripted:1)"},
      {"scripted:2", "Flatbed", "Scripted Scanner (scripted:2, Flatbed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.source);
    f.script->deviceName = c.device;
    // Device name and source are set before open(), so that the new form finds them. The fixture
    // is shared by the cases, so an empty source has to be stored as well: it replaces the "Front
    // & Back" of the third case before the fourth runs.
    f.store({{"", "ScannerSource", c.source}});
    auto form = f.open();
    QString shown;
    // The caption is copied out of the window and compared after showModal(), so the check does
    // not depend on the widget still being there.
    whenShown("frmScan", [&](QWidget& window) { shown = child<QLabel>(window, "lblScanner")->text(); });
    form->showModal();
    EXPECT_EQ(shown.toStdString(), c.shown);
  }
}

// Tab visits only controls that show the focus they have: a button, a box, a list, a text box;
// never the scroller around the form or a label.
TEST_F(SetupDialogTest, EveryTabStopShowsItsFocus) {
  // Tab passes over disabled controls. With the capability stored, chkDuplex is enabled and is
  // visited too.
  f.store({{"", "DuplexCapability", "1"}});
  auto form = f.open();
  std::vector<std::string> stops;
  std::vector<std::string> blind;
  whenShown("frmScan", [&](QWidget& window) {
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    child<QLineEdit>(window, "txtStampText")->setFocus();
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    // The limit of 100 ends the walk if Tab never comes back to the starting box, for example when
    // it circles among other controls.
    for (int i = 0; i < 100; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      ASSERT_NE(now, nullptr);
      // A full round is done. The starting box itself is not in stops, so the count below is one
      // less than the number of tab stops.
      if (now == first) break;
      stops.push_back(now->objectName().toStdString());
      // QAbstractButton covers push buttons, tick boxes and radio buttons.
      const bool shows = qobject_cast<QAbstractButton*>(now) || qobject_cast<QComboBox*>(now) ||
                         qobject_cast<QLineEdit*>(now);
      // The class name is added because a helper widget may have no object name to recognise it
      // by.
      if (!shows) blind.push_back(now->objectName().toStdString() + " (" + now->metaObject()->className() + ")");
    }
    QTest::mouseClick(child<QPushButton>(window, "btClose"), Qt::LeftButton);
  });
  form->showModal();
  // Guards the next check: a walk that ended after a few controls would leave blind empty without
  // having shown much.
  EXPECT_GE(stops.size(), 12u) << ::testing::PrintToString(stops);
  EXPECT_TRUE(blind.empty()) << ::testing::PrintToString(blind);
}

// Where no scanner is found the chooser says so instead of showing an empty list, OK cannot be
// pressed, and "Look Again" lists the devices afresh (a scanner switched on meanwhile).
TEST_F(SetupDialogTest, TheChooserWithoutScannersSaysSoAndLooksAgain) {
  const std::shared_ptr<ScannerChooser> chooser = makeScannerChooser();
  int looked = 0;
  // Stands in for a new search and counts its calls; the device it returns is the one whose name
  // is expected in the choice.
  const ScannerChooser::LookAgain lookAgain = [&looked] {
    ++looked;
    return std::vector<ScannerDevice>{{"scripted:1", "Scripted", "Feeder 1", "sheetfed scanner", {"ADF"}}};
  };
  // Each flag starts with the value that fails its check below, so the test cannot pass if the
  // chooser was never shown and the lambda never ran.
  bool emptyShown = false;
  bool okWhileEmpty = true;
  bool okAfterLooking = false;
  whenShown("scannerChooser", [&](QWidget& window) {
    QLabel* empty = child<QLabel>(window, "noScanner");
    auto* buttons = window.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    emptyShown = empty->isVisible() && !child<QWidget>(window, "devices")->isVisible();
    okWhileEmpty = buttons->button(QDialogButtonBox::Ok)->isEnabled();
    QTest::mouseClick(child<QPushButton>(window, "lookAgain"), Qt::LeftButton);
    // Both conditions are read right after the click, so the new list must be in place when the
    // click returns. With one device found OK is enabled without a further pick.
    okAfterLooking = buttons->button(QDialogButtonBox::Ok)->isEnabled() && !empty->isVisible();
    buttons->button(QDialogButtonBox::Ok)->click();
  });
  // Starts without devices and returns after OK was pressed in the lambda above.
  const std::optional<ScannerChoice> choice = chooser->chooseOrLookAgain({}, {}, lookAgain);
  EXPECT_TRUE(emptyShown);
  EXPECT_FALSE(okWhileEmpty);
  EXPECT_TRUE(okAfterLooking);
  EXPECT_EQ(looked, 1);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->device, "scripted:1");
}

TEST_F(SetupDialogTest, ClearingTheStampTextSavesItEmpty) {
  auto form = f.open();
  whenShown("frmScan", [&](QWidget& window) {
    QLineEdit* stamp = child<QLineEdit>(window, "txtStampText");
    stamp->selectAll();
    // With the whole text selected one Backspace empties the box. btClose is not pressed, as the
    // stamp text is stored on each change.
    QTest::keyClick(stamp, Qt::Key_Backspace);
    EXPECT_EQ(f.keys()["StampText"], "");
  });
  form->showModal();
}

TEST_F(SetupDialogTest, TheWindowsOwnCloseButtonEndsWithoutSavingTheListsAndFolder) {
  auto form = f.open();
  whenShown("frmScan", [&](QWidget& window) {
    // Moves the list off its stored entry, so that a save on closing would leave a "DPI" key
    // behind. The tick below is the counterpart that is stored at once.
    QTest::keyClick(child<QComboBox>(window, "cmbResolution"), Qt::Key_Down);
    clickIndicator(child<QCheckBox>(window, "chkMessages"));
    window.close();
    EXPECT_FALSE(window.isVisible());
  });
  form->showModal();
  // The window's own close is not an unload, unlike btClose.
  EXPECT_FALSE(form->unloaded());
  EXPECT_EQ(f.keys().count("DPI"), 0u);
  EXPECT_EQ(f.keys().count("AppPath"), 0u);
  EXPECT_EQ(f.keys()["ShowMessages"], "1") << "saved when it changed";
}

TEST_F(SetupDialogTest, TheTargetApplicationIsChosenWithClicks) {
  // An EmployeeId in an application's section is what marks it as installed; it must be stored
  // before open(), where the controls are enabled from it.
  f.store({{"Tallix", "EmployeeId", "17"}, {"Murvane", "EmployeeId", "4"}});
  auto form = f.open();
  whenShown("frmScan", [&](QWidget& window) {
    auto* addTo = child<QCheckBox>(window, "chkAddTo");
    auto* tallix = child<QRadioButton>(window, "optTallix");
    auto* murvane = child<QRadioButton>(window, "optMurvane");
    EXPECT_TRUE(addTo->isEnabled());
    // Both applications are installed, yet the options stay disabled until chkAddTo is ticked.
    EXPECT_FALSE(tallix->isEnabled());

    clickIndicator(addTo);
    EXPECT_EQ(f.keys()["AddToApplication"], "1");
    EXPECT_TRUE(tallix->isEnabled() && murvane->isEnabled());
    // Ticking offers the options but picks none; the operator has to choose.
    EXPECT_FALSE(tallix->isChecked() || murvane->isChecked());

    clickIndicator(tallix);
    EXPECT_TRUE(tallix->isChecked());
    // The options are stored as "True" and "False", the tick boxes as "1" and "0". A pick writes
    // both option keys.
    EXPECT_EQ(f.keys()["AddToTallix"], "True");
    EXPECT_EQ(f.keys()["AddToMurvane"], "False");

    clickIndicator(murvane);
    EXPECT_TRUE(murvane->isChecked());
    EXPECT_FALSE(tallix->isChecked());
    EXPECT_EQ(f.keys()["AddToTallix"], "False");
    EXPECT_EQ(f.keys()["AddToMurvane"], "True");

    clickIndicator(murvane);  // clicking the selected one keeps it selected
    EXPECT_TRUE(murvane->isChecked());

    clickIndicator(addTo);
    EXPECT_FALSE(tallix->isEnabled() || murvane->isEnabled());
    EXPECT_FALSE(tallix->isChecked() || murvane->isChecked());
    // Unticking writes "0" here and not "False". The "False" at the end of the test is written by
    // Close / Save, which stores the options as they stand.
    EXPECT_EQ(f.keys()["AddToMurvane"], "0");
    QTest::mouseClick(child<QPushButton>(window, "btClose"), Qt::LeftButton);
  });
  form->showModal();
  EXPECT_EQ(f.keys()["AddToApplication"], "0");
  EXPECT_EQ(f.keys()["AddToMurvane"], "False");
}

TEST_F(SetupDialogTest, AnErrorInATestScanIsShownAndTheDialogStaysUsable) {
  ComponentState& state = f.state;
  // The callback is what btScan runs. The store gets its "7" after open(), so the list still shows
  // index 1 and the scan alone meets the bad value; valid indices end at 5. That is why Close /
  // Save can put "1" back at the end.
  auto form = f.open([&state] { return fnScan(state, state.g_strPath, state.g_strFileName, mode::TestScan); });
  // A resolution index beyond the table: the test scan's job fails with error 9.
  f.state.settings->saveDefault("DPI", "7");
  BoxSeen seen;
  whenShown("frmScan", [&](QWidget& window) {
    // Must be set up before the click: the box is modal, so mouseClick() does not return until
    // something closes it.
    closeNextBox(seen);
    QTest::mouseClick(child<QPushButton>(window, "btScan"), Qt::LeftButton);
    EXPECT_TRUE(seen.shown);
    EXPECT_TRUE(window.isVisible());
    clickIndicator(child<QCheckBox>(window, "chkOverwriteFile"));
    EXPECT_EQ(f.keys()["Overwrite"], "1");
    QTest::mouseClick(child<QPushButton>(window, "btClose"), Qt::LeftButton);
  });
  form->showModal();
  // The text has to carry the error number as well as the key and the value that caused it.
  EXPECT_TRUE(seen.text.contains("9")) << seen.text.toStdString();
  EXPECT_TRUE(seen.text.contains("\"DPI\" = \"7\"")) << seen.text.toStdString();
  EXPECT_EQ(seen.title, "Auto Tallix");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_TRUE(form->unloaded());
  EXPECT_EQ(f.keys()["DPI"], "1") << "Close / Save wrote the list's index";
}

TEST_F(SetupDialogTest, ATestScanFromTheDialogShowsItsPagesAndWritesSetupTestPdf) {
  useTestScanner();
  f.state.settings->saveDefault("AppPath", f.dir.str());
  f.state.settings->saveDefault("APPPATH", f.dir.str());
  bool pageShown = false;
  int pagesArrived = 0;
  whenShown("frmScan", [&](QWidget& window) {
    // Count the pages as they reach the view.
    ASSERT_NE(f.state.form, nullptr);
    // The handler is copied before it is replaced and captured by value. A reference to onPage
    // would make the new handler call itself without end.
    auto show = f.state.form->onPage;
    f.state.form->onPage = [&pagesArrived, show](const PageImage& page) {
      ++pagesArrived;
      show(page);
    };
    QTest::mouseClick(child<QPushButton>(window, "btScan"), Qt::LeftButton);
    // Read directly after the click, which returns when the test scan is over.
    pageShown = !child<QLabel>(window, "ctrlImage")->pixmap().isNull();
    QTest::mouseClick(child<QPushButton>(window, "btClose"), Qt::LeftButton);
  });
  // The setup job: the form on the real scanner control, the test scan through the job.
  EXPECT_EQ(fnScan(f.state, f.dir.str(), "SetupTest", mode::Setup), 0);
  // The form in the state exists during the setup job only, so the pointer must be cleared by now.
  EXPECT_EQ(f.state.form, nullptr);
  const auto pdf = f.dir / "SetupTest.pdf";
  EXPECT_TRUE(pageShown);
  EXPECT_GE(pagesArrived, 1) << pagesArrived;
  ASSERT_TRUE(std::filesystem::exists(pdf));
  std::string info;
  ASSERT_EQ(run("pdfinfo '" + pdf.string() + "'", &info), 0);
  const auto at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  // "Pages:" has six characters, so at + 6 is the text behind it. stoi skips the blanks there and
  // stops at the end of the number.
  EXPECT_EQ(std::stoi(info.substr(at + 6)), pagesArrived) << "every page of the PDF was shown";
}

}  // namespace
}  // namespace autotallix::test

namespace autotallix::test {
namespace {

// Builds a 40 x 20 page whose bytes all have one value, so that it shows a single colour.
PageImage pageOf(PageImage::Kind kind, std::uint8_t fill) {
  PageImage page;
  page.kind = kind;
  page.width = 40;
  page.height = 20;
  // Bytes in a row of 40 pixels: 40 / 8 = 5 at one bit each, 40 * 3 = 120 for Rgb, and 40 at one
  // byte each for Gray and Palette. With 20 rows the buffer holds 100, 2400 or 800 bytes.
  page.stride = kind == PageImage::Kind::BlackWhite ? 5 : kind == PageImage::Kind::Rgb ? 120 : 40;
  page.pixels.assign(page.stride * page.height, fill);
  if (kind == PageImage::Kind::Palette) {
    // Entry 7 alone is red and the others are black, so a page filled with 7 comes out red when
    // the palette is really looked up.
    page.palette.assign(256, {0, 0, 0});
    page.palette[7] = {255, 0, 0};
  }
  return page;
}

TEST_F(SetupDialogTest, TheImageControlShowsEachPageThatArrives) {
  auto form = f.open();
  struct Case {
    PageImage page;
    QColor centre;
  };
  // In a BlackWhite page a set bit is black: 0xFF gives black and 0x00 white, the reverse of Gray
  // and Rgb, where high values are light.
  const Case cases[] = {
      {pageOf(PageImage::Kind::BlackWhite, 0xFF), QColor(0, 0, 0)},
      {pageOf(PageImage::Kind::BlackWhite, 0x00), QColor(255, 255, 255)},
      {pageOf(PageImage::Kind::Gray, 0x80), QColor(128, 128, 128)},
      {pageOf(PageImage::Kind::Rgb, 0xFF), QColor(255, 255, 255)},
      {pageOf(PageImage::Kind::Palette, 7), QColor(255, 0, 0)},
  };
  whenShown("frmScan", [&](QWidget& window) {
    auto* view = child<QLabel>(window, "ctrlImage");
    for (const Case& c : cases) {
      ASSERT_TRUE(form->onPage);
      // Hands the page to the form's own handler, without a scanner or a scan job.
      form->onPage(c.page);
      const QImage shown = view->pixmap().toImage();
      ASSERT_FALSE(shown.isNull());
      EXPECT_LE(shown.width(), view->width());
      // The page is twice as wide as high. Whole pixels make this inexact: at a width of 321 the
      // height is 160, and 2 * 160 is 1 off, so 2 is allowed.
      EXPECT_NEAR(shown.width(), 2 * shown.height(), 2) << "the page keeps its proportions";
      // The centre pixel is compared because scaling can blend colours near the edges.
      EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), c.centre)
          << static_cast<int>(c.page.kind);
    }
  });
  form->showModal();
}

TEST_F(SetupDialogTest, TheHourglassShowsWhileTheFormAsksForIt) {
  auto form = f.open();
  whenShown("frmScan", [&](QWidget&) {
    ScanForm& scanForm = *form;
    scanForm.setMousePointer(pointer::Hourglass);
    // An ASSERT, since the next line reads the cursor through this pointer.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    scanForm.setMousePointer(pointer::Default);
    // Qt keeps override cursors on a stack, and null means it is empty. Setting an arrow on top of
    // the hourglass would not pass.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  });
  form->showModal();
}

TEST_F(SetupDialogTest, TheDuplexCapabilityIsShownButNotChangedByTheOperator) {
  f.store({{"", "DuplexCapability", "1"}});
  auto form = f.open();
  whenShown("frmScan", [&](QWidget& window) {
    auto* capability = child<QCheckBox>(window, "chkDuplexCapability");
    EXPECT_TRUE(capability->isChecked());
    // The box is enabled to the eye but the click must leave it as it is; both the widget and the
    // form's own value are checked.
    clickIndicator(capability);
    EXPECT_TRUE(capability->isChecked());
    EXPECT_EQ(form->chkDuplexCapability.value(), 1);
    EXPECT_TRUE(child<QCheckBox>(window, "chkDuplex")->isEnabled());
  });
  form->showModal();
}

TEST_F(SetupDialogTest, ATestScanUsesTheStoredResolutionNotTheUnsavedPick) {
  useTestScanner();
  f.store({{"", "DPI", "0"}, {"", "APPPATH", f.dir.str()}});
  whenShown("frmScan", [&](QWidget& window) {
    QComboBox* resolution = child<QComboBox>(window, "cmbResolution");
    // Five steps from the stored index 0 reach the last entry, index 5.
    for (int i = 0; i < 5; ++i) QTest::keyClick(resolution, Qt::Key_Down);
    EXPECT_EQ(resolution->currentText(), "400");
    QTest::mouseClick(child<QPushButton>(window, "btScan"), Qt::LeftButton);
    // Closing this way leaves "DPI" at "0", so a scan at 400 could only have come from the unsaved
    // pick.
    window.close();  // without saving
  });
  EXPECT_EQ(fnScan(f.state, f.dir.str(), "SetupTest", mode::Setup), 0);
  std::string images;
  ASSERT_EQ(run("pdfimages -list '" + (f.dir / "SetupTest.pdf").string() + "'", &images), 0);
  // The third line is the first image: its x-ppi is the 13th column.
  const auto lines = split(images, '\n');
  ASSERT_GE(lines.size(), 3u) << images;
  // The columns are padded with blanks, so the line is split at any run of white space.
  std::istringstream first(lines[2]);
  std::vector<std::string> columns{std::istream_iterator<std::string>(first), std::istream_iterator<std::string>()};
  ASSERT_GE(columns.size(), 13u) << images;
  // Index 12 is the 13th column. The stored index 0 stands for 150, while the pick in the list was
  // 400.
  EXPECT_EQ(columns[12], "150") << images;
  EXPECT_EQ(f.keys()["DPI"], "0");
}

TEST_F(SetupDialogTest, SelectScannerOpensTheChooserAndShowsTheChoice) {
  useTestScanner();
  f.state.settings->saveDefault("APPPATH", f.dir.str());
  bool chooserShown = false;
  QString caption;
  whenShown("frmScan", [&](QWidget& window) {
    // Queued before the click because the click blocks in the chooser's own event loop; the timer
    // fires inside that loop and accepts the dialog, which lets mouseClick() return.
    QTimer::singleShot(0, [&] {
      QWidget* chooser = topLevel("scannerChooser");
      if (chooser == nullptr) return;
      chooserShown = true;
      qobject_cast<QDialog*>(chooser)->accept();
    });
    QTest::mouseClick(child<QPushButton>(window, "btSelectScanner"), Qt::LeftButton);
    caption = child<QLabel>(window, "lblScanner")->text();
    QTest::mouseClick(child<QPushButton>(window, "btClose"), Qt::LeftButton);
  });
  EXPECT_EQ(fnScan(f.state, f.dir.str(), "SetupTest", mode::Setup), 0);
  EXPECT_TRUE(chooserShown);
  EXPECT_FALSE(caption.isEmpty());
  EXPECT_NE(caption, "Scanner Name");
  // Checked for presence, not for a value: selecting a scanner must record the capability,
  // whichever it turns out to be.
  EXPECT_TRUE(f.keys().count("DuplexCapability"));
}

}  // namespace
}  // namespace autotallix::test

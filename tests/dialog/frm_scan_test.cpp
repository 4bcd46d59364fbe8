// The setup form without any display: what creating it loads and writes back, the operator's
// changes, "Close / Save", and the stored values that make the creation fail.
#include <gtest/gtest.h>

#include "form_fixture.hpp"

namespace autotallix::test {
namespace {

// The order matters as much as the wording, because the store keeps a position in this list and
// not the text: a stored PixelType of 2 shows the RGB entry. Reordering the entries would change
// the meaning of values already saved.
const std::vector<std::string> kPixelTypes = {"Black & White (1 Bit)", "GreyScale (8 Bit)", "RGB Color (24 Bit)",
                                              "Palette Color (8 Bit)"};
// DPI is likewise stored as a position from 0 to 5, not as a resolution: 1 stands for 200 and 5
// for 400.
const std::vector<std::string> kResolutions = {"150", "200", "250", "300", "350", "400"};

TEST(FrmScanTest, EmptyStoreOpensWithDefaultsAndWritesOnlyWhatHandlersSave) {
  FormFixture f;
  auto form = f.open();

  // Compares the whole call list, so an additional scanner call while the form is created, or a
  // different order, fails here.
  EXPECT_EQ(f.script->calls, (std::vector<std::string>{"Initialize", "CurrentSourceProductName"}));
  EXPECT_EQ(form->lblScanner.caption, "Scripted Scanner");
  EXPECT_EQ(form->caption(), "Auto Tallix 1.0.5");
  EXPECT_EQ(form->cmbPixelType.items(), kPixelTypes);
  EXPECT_EQ(form->cmbResolution.items(), kResolutions);
  EXPECT_EQ(form->cmbPixelType.text(), "Black & White (1 Bit)");
  EXPECT_EQ(form->cmbResolution.text(), "200");
  for (const CheckBox* box : {&form->chkDuplex, &form->chkInvert, &form->chkStamp, &form->chkMessages,
                              &form->chkOverwriteFile, &form->chkAddTo, &form->chkDuplexCapability}) {
    EXPECT_EQ(box->value(), 0) << box->caption;
  }
  EXPECT_FALSE(form->chkDuplex.enabled);
  EXPECT_EQ(form->txtStampText.text(), "Auto Tallix");
  EXPECT_EQ(form->txtOcrLanguage.text(), "") << "no text layer until a language is given";
  EXPECT_EQ(form->txtApplicationPath.text(), "NA");
  EXPECT_FALSE(form->optTallix.selected());
  EXPECT_FALSE(form->optMurvane.selected());
  EXPECT_FALSE(form->optTallix.enabled);
  EXPECT_FALSE(form->optMurvane.enabled);
  EXPECT_FALSE(form->chkAddTo.enabled);
  // The shared state holds the resolutions as numbers at the same positions as the list entries,
  // so a list index can also be used to look up the value: 5 gives 400.
  EXPECT_EQ(f.state.g_arrResolution.at(5), 400);

  // The maps are compared as a whole, so any other key written during creation fails the test. The
  // two option keys are stored as 0 at this stage; closing with the button rewrites them as False.
  EXPECT_EQ(f.keys(), (Keys{{"StampText", "Auto Tallix"}, {"AddToMurvane", "0"}, {"AddToTallix", "0"}}));
}

TEST(FrmScanTest, CloseSaveRightAfterAnEmptyOpeningWritesEveryKey) {
  FormFixture f;
  auto form = f.open();
  form->btClose_Click();

  EXPECT_TRUE(form->unloaded());
  // Check boxes and lists are saved as numbers, the two option buttons as True or False. DPI is 1
  // because the default 200 is at position 1. OcrLanguage and DuplexCapability do not appear, so
  // closing does not create them when they were absent.
  EXPECT_EQ(f.keys(), (Keys{{"PixelType", "0"},
                            {"DPI", "1"},
                            {"Invert", "0"},
                            {"Duplex", "0"},
                            {"ShowMessages", "0"},
                            {"SkipBlankPages", "0"},
                            {"Overwrite", "0"},
                            {"AddStamp", "0"},
                            {"AutoRotate", "0"},
                            {"Deskew", "0"},
                            {"AddToApplication", "0"},
                            {"AddToMurvane", "False"},
                            {"AddToTallix", "False"},
                            {"AppPath", "NA"},
                            {"StampText", "Auto Tallix"}}));
}

TEST(FrmScanTest, StoredValuesAreShownAndOnlyChangedBoxesWriteBack) {
  FormFixture f;
  // The two list keys hold positions: PixelType 2 selects the third entry and DPI 3 selects the
  // fourth, 300.
  f.store({{"", "PixelType", "2"},
           {"", "DPI", "3"},
           {"", "Invert", "1"},
           {"", "ShowMessages", "1"},
           {"", "Overwrite", "1"},
           {"", "AddStamp", "1"},
           {"", "StampText", "Received"},
           {"", "AppPath", "/srv/scans"}});
  auto form = f.open();

  EXPECT_EQ(form->cmbPixelType.text(), "RGB Color (24 Bit)");
  EXPECT_EQ(form->cmbResolution.text(), "300");
  EXPECT_TRUE(form->chkInvert.ticked());
  EXPECT_TRUE(form->chkMessages.ticked());
  EXPECT_TRUE(form->chkOverwriteFile.ticked());
  EXPECT_TRUE(form->chkStamp.ticked());
  EXPECT_EQ(form->txtStampText.text(), "Received");
  EXPECT_EQ(form->txtApplicationPath.text(), "/srv/scans");
  // The handlers that ran while loading saved what was just loaded.
  Keys keys = f.keys();
  EXPECT_EQ(keys["Invert"], "1");
  EXPECT_EQ(keys["AddStamp"], "1");
  EXPECT_EQ(keys["StampText"], "Received");
}

TEST(FrmScanTest, OperatorChangesOfCheckBoxesAndStampTextAreSavedAtOnceListsAndFolderOnlyByClose) {
  FormFixture f;
  auto form = f.open();

  struct Case {
    CheckBox* box;
    const char* key;
  };
  // These boxes start at 0 on an empty store, so setting 1 and then 0 are both real changes. The
  // key is read back after each one, with the form still open, to prove that saving does not wait
  // for the close button.
  for (const Case& c : {Case{&form->chkInvert, "Invert"}, Case{&form->chkMessages, "ShowMessages"},
                        Case{&form->chkOverwriteFile, "Overwrite"}, Case{&form->chkStamp, "AddStamp"},
                        Case{&form->chkSkipBlankPages, "SkipBlankPages"}}) {
    c.box->setValue(1);
    EXPECT_EQ(f.keys()[c.key], "1") << c.key;
    c.box->setValue(0);
    EXPECT_EQ(f.keys()[c.key], "0") << c.key;
  }

  form->txtStampText.setText("Copy");
  EXPECT_EQ(f.keys()["StampText"], "Copy");
  form->txtOcrLanguage.setText("deu+eng");
  EXPECT_EQ(f.keys()["OcrLanguage"], "deu+eng");
  form->txtOcrLanguage.setText("");
  EXPECT_EQ(f.keys()["OcrLanguage"], "") << "cleared: no text layer";

  form->cmbResolution.setListIndex(5);
  form->cmbPixelType.setListIndex(1);
  form->txtApplicationPath.setText("/tmp/out");
  // Counting tells a key that is absent from one stored as empty text; reading it with the index
  // operator would give an empty string for both.
  EXPECT_EQ(f.keys().count("DPI"), 0u);
  EXPECT_EQ(f.keys().count("PixelType"), 0u);
  EXPECT_EQ(f.keys().count("AppPath"), 0u);

  form->btClose_Click();
  // The saved 5 is the position chosen above, which stands for 400.
  EXPECT_EQ(f.keys()["DPI"], "5");
  EXPECT_EQ(f.keys()["PixelType"], "1");
  EXPECT_EQ(f.keys()["AppPath"], "/tmp/out");
}

TEST(FrmScanTest, DuplexFollowsTheStoredCapability) {
  struct Case {
    const char* capability;
    bool enabled;
    std::int16_t shown;
    const char* storedAfterOpening;
    const char* storedAfterClose;
  };
  // Only capability 1 enables the duplex box and lets it show the stored tick. With 0 or 2 the box
  // is disabled and shows 0, yet opening leaves the stored Duplex at 1; it becomes 0 only when the
  // close button saves what the box shows.
  for (const Case& c : {Case{"1", true, 1, "1", "1"}, Case{"0", false, 0, "1", "0"},
                        Case{"2", false, 0, "1", "0"}}) {
    FormFixture f;
    f.store({{"", "DuplexCapability", c.capability}, {"", "Duplex", "1"}});
    auto form = f.open();
    EXPECT_EQ(form->chkDuplex.enabled, c.enabled) << c.capability;
    EXPECT_EQ(form->chkDuplex.value(), c.shown) << c.capability;
    // Capability 2 is accepted but leaves this box at 0, while the stored text stays 2.
    EXPECT_EQ(form->chkDuplexCapability.value(), c.capability == std::string("1") ? 1 : 0);
    EXPECT_EQ(f.keys()["Duplex"], c.storedAfterOpening) << c.capability;
    form->btClose_Click();
    EXPECT_EQ(f.keys()["Duplex"], c.storedAfterClose) << c.capability;
    EXPECT_EQ(f.keys()["DuplexCapability"], c.capability) << "the form never writes it";
  }
}

TEST(FrmScanTest, TheStoredOcrLanguageIsShown) {
  FormFixture f;
  f.store({{"", "OcrLanguage", "fra"}});
  auto form = f.open();
  EXPECT_EQ(form->txtOcrLanguage.text(), "fra");
  form->btClose_Click();
  EXPECT_EQ(f.keys()["OcrLanguage"], "fra");
}

TEST(FrmScanTest, AnEmptyFolderShowsAndSavesAsNA) {
  FormFixture f;
  // The key exists here but holds empty text. It ends up as NA, just like a missing key, and
  // closing then stores that NA.
  f.store({{"", "AppPath", ""}});
  auto form = f.open();
  EXPECT_EQ(form->txtApplicationPath.text(), "NA");
  form->btClose_Click();
  EXPECT_EQ(f.keys()["AppPath"], "NA");
}

TEST(FrmScanTest, AClearedStampTextIsSavedEmptyAndShownEmptyNextTime) {
  FormFixture f;
  {
    // The form is destroyed at the end of this block without the close button, so the empty text
    // found afterwards can only come from the save made by the change itself.
    auto form = f.open();
    form->txtStampText.setText("");
    EXPECT_EQ(f.keys()["StampText"], "");
  }
  auto again = f.open();
  // The default stamp text stands in only for a missing key. An empty one is the operator's choice
  // and must survive a reopening, so treating empty as missing would bring the default back.
  EXPECT_EQ(again->txtStampText.text(), "");
  EXPECT_EQ(f.keys()["StampText"], "");
}

TEST(FrmScanTest, ASecondOpeningStartsFromTheStoreNotFromTheFirst) {
  FormFixture f;
  {
    auto form = f.open();
    form->cmbResolution.setListIndex(5);
    form->txtApplicationPath.setText("/elsewhere");
    form->chkInvert.setValue(1);  // saved at once
  }  // unloaded without "Close / Save"
  auto form = f.open();
  // The list choice and the folder were not saved by the first form, so the defaults return, while
  // the Invert tick was saved at once and is still there.
  EXPECT_EQ(form->cmbResolution.text(), "200");
  EXPECT_EQ(form->txtApplicationPath.text(), "NA");
  EXPECT_TRUE(form->chkInvert.ticked());
}

TEST(FrmScanTest, AStoredListIndexOfMinusOneLeavesTheListWithoutSelection) {
  FormFixture f;
  // -1 is the one negative position that loads. It means that nothing is selected, and closing
  // writes it back unchanged.
  f.store({{"", "DPI", "-1"}, {"", "PixelType", "-1"}});
  auto form = f.open();
  EXPECT_EQ(form->cmbResolution.listIndex(), -1);
  EXPECT_EQ(form->cmbPixelType.text(), "");
  form->btClose_Click();
  EXPECT_EQ(f.keys()["DPI"], "-1");
  EXPECT_EQ(f.keys()["PixelType"], "-1");
}

TEST(FrmScanTest, StoredValuesThatCannotBeLoadedFailTheCreation) {
  struct Case {
    const char* key;
    const char* value;
    int number;
  };
  // The lists have 6 and 4 entries, so DPI 6 and PixelType 4 are the first positions past the end,
  // and -2 is the first one below the permitted -1. 70000 is refused earlier, as an overflow,
  // because it does not fit 16 bits.
  for (const Case& c : {Case{"PixelType", "grey", err::TypeMismatch}, Case{"DPI", "high", err::TypeMismatch},
                        Case{"DPI", "6", kInvalidPropertyValue}, Case{"DPI", "-2", kInvalidPropertyValue},
                        Case{"PixelType", "4", kInvalidPropertyValue}, Case{"DPI", "70000", err::Overflow},
                        Case{"DuplexCapability", "yes", err::TypeMismatch}}) {
    FormFixture f;
    f.store({{"", c.key, c.value}});
    try {
      f.open();
      ADD_FAILURE() << c.key << " = " << c.value << " was accepted";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), c.number) << c.key << " = " << c.value << ": " << error.description();
      EXPECT_NE(error.description().find(c.key), std::string::npos) << "names the key: " << error.description();
    }
  }
}

TEST(FrmScanTest, AFailingScannerControlFailsTheCreation) {
  // Each pass makes exactly one of the two scanner calls fail. The store must stay empty both
  // times, which holds only while both calls come before the handlers that write StampText and the
  // option keys.
  for (bool failInitialize : {true, false}) {
    FormFixture f;
    f.script->failInitialize = failInitialize;
    f.script->failProductName = !failInitialize;
    try {
      f.open();
      ADD_FAILURE() << "the form was created";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), err::ScannerError);
    }
    EXPECT_TRUE(f.keys().empty()) << "nothing was loaded";
  }
}

TEST(FrmScanTest, TestScannerRunsTheTestScanAndLeavesTheFormOpen) {
  FormFixture f;
  int runs = 0;
  auto form = f.open([&runs] {
    ++runs;
    return std::int16_t{1};
  });
  form->btScan_Click();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(form->unloaded());
}

TEST(FrmScanTest, AnErrorInAnOperatorsActionIsReportedAndLoggedAndTheFormStaysUsable) {
  FormFixture f;
  // Names the temporary folder as the application path; the log file is read from there below.
  f.store({{"", "APPPATH", f.dir.str()}});
  auto form = f.open([]() -> std::int16_t { throw RuntimeError(err::SubscriptOutOfRange, "Subscript out of range"); });
  std::vector<std::pair<int, std::string>> reported;
  form->onError = [&reported](int number, const std::string& description) { reported.emplace_back(number, description); };

  // perform is the boundary for operator actions: the exception thrown by the test scan ends
  // there, is passed to onError and written to the log, and the caller just gets false.
  EXPECT_FALSE(form->perform([&] { form->btScan_Click(); }));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, err::SubscriptOutOfRange);
  const std::string log = readFile(f.dir / "AutoTallix.log");
  EXPECT_NE(log.find("9\t"), std::string::npos);
  EXPECT_NE(log.find("Subscript out of range"), std::string::npos);

  // A later action must succeed and save as usual, which shows that the failure left no lasting
  // state behind.
  EXPECT_TRUE(form->perform([&] { form->chkInvert.setValue(1); }));
  EXPECT_EQ(f.keys()["Invert"], "1");
}

TEST(FrmScanTest, ScannerSelectionChangesReachTheForm) {
  FormFixture f;
  // Duplex starts ticked, so setting it to 0 below is a real change whose handler saves 0.
  f.store({{"", "DuplexCapability", "1"}, {"", "Duplex", "1"}});
  auto form = f.open();
  int changes = 0;
  form->onChanged = [&changes] { ++changes; };
  ScanForm& scanForm = *form;
  scanForm.setScannerCaption("Other Scanner");
  scanForm.setDuplexCapability(0);
  scanForm.setDuplexEnabled(false);
  scanForm.setDuplex(0);  // runs chkDuplex_Click
  EXPECT_EQ(form->lblScanner.caption, "Other Scanner");
  EXPECT_EQ(scanForm.duplexCapability(), 0);
  EXPECT_FALSE(form->chkDuplex.enabled);
  EXPECT_EQ(f.keys()["Duplex"], "0");
  // Four setters were called and each notified once, setDuplex included although it also runs a
  // click handler.
  EXPECT_EQ(changes, 4);

  int pointers = 0;
  // The mouse pointer has a callback of its own, which runs once for each of the two settings.
  form->onPointerChanged = [&pointers] { ++pointers; };
  scanForm.setMousePointer(pointer::Hourglass);
  EXPECT_EQ(form->mousePointer(), 11);
  scanForm.setMousePointer(pointer::Default);
  EXPECT_EQ(pointers, 2);
}

}  // namespace
}  // namespace autotallix::test

namespace autotallix::test {
namespace {

TEST(FrmScanTest, CheckBoxesTakeTheBooleanFormTheirKeysOtherReadersAccept) {
  struct Case {
    const char* stored;
    std::int16_t value;
    const char* afterOpening;
  };
  // A word that ticks the box is rewritten as a number, since the box changes from 0 to 1 and its
  // handler saves. False leaves the box at 0, so no handler runs and the stored word stays. -1 is
  // kept as -1 and not turned into 1.
  for (const Case& c : {Case{"True", 1, "1"}, Case{"TRUE", 1, "1"}, Case{"False", 0, "False"}, Case{"1", 1, "1"},
                        Case{"-1", -1, "-1"}}) {
    FormFixture f;
    f.store({{"", "ShowMessages", c.stored}});
    auto form = f.open();
    EXPECT_EQ(form->chkMessages.value(), c.value) << c.stored;
    EXPECT_EQ(f.keys()["ShowMessages"], c.afterOpening) << c.stored;
  }
}

}  // namespace
}  // namespace autotallix::test

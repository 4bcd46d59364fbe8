// The message box and the scanner chooser through the real Qt widgets, offscreen.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "acquisition/scanner_chooser.hpp"
#include "dialog/presenters.hpp"
#include "messages/message_presenter.hpp"
#include "qt_driver.hpp"

namespace autotallix::test {
namespace {

TEST(PresentersTest, TheMessageBoxShowsTheStylesIconOneOkAndTheCaption) {
  // Qt needs the application object before any widget exists, and this call also sets the
  // environment that lets windows open offscreen.
  application();
  auto presenter = makeMessagePresenter();
  struct Case {
    long style;
    QMessageBox::Icon icon;
  };
  for (const Case& c : {Case{16, QMessageBox::Critical}, Case{48, QMessageBox::Warning},
                        Case{64, QMessageBox::Information}}) {
    BoxSeen seen;
    // Must be queued before show, which blocks until the box is closed; the timer fires inside the
    // box's own event loop.
    closeNextBox(seen);
    presenter->show("Scan completed successfully \tScanned pages = 3", c.style, "Auto Tallix");
    EXPECT_TRUE(seen.shown) << c.style;
    EXPECT_EQ(seen.icon, c.icon) << c.style;
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_EQ(seen.title, "Auto Tallix");
    EXPECT_EQ(seen.text, "Scan completed successfully \tScanned pages = 3");
  }
}

TEST(PresentersTest, TheChooserListsDevicesWithTheirSourcesAndGivesThePick) {
  application();
  auto chooser = makeScannerChooser();
  ASSERT_NE(chooser, nullptr);
  const std::vector<ScannerDevice> devices = {
      {"test:0", "Noname", "frontend-tester", "virtual device", {"Flatbed", "Automatic Document Feeder"}},
      {"test:1", "Noname", "frontend-tester", "virtual device", {"Flatbed", "Automatic Document Feeder"}},
  };
  struct Case {
    bool accept;
    std::optional<ScannerChoice> expected;
  };
  // Both passes pick the same row, so the empty result of the second shows that closing the window
  // discards the pick.
  for (const Case& c : {Case{true, ScannerChoice{"test:1", "Automatic Document Feeder"}},
                        Case{false, std::nullopt}}) {
    int listed = 0;
    QString preselected;
    whenShown("scannerChooser", [&](QWidget& window) {
      auto* tree = window.findChild<QTreeWidget*>("devices");
      // A failed assertion leaves only this lambda; whenShown then rejects the window, so choose
      // still returns.
      ASSERT_NE(tree, nullptr);
      listed = tree->topLevelItemCount();
      preselected = tree->currentItem()->text(0);
      // Devices are top-level rows with their sources as children, so this is the second source of
      // test:1.
      tree->setCurrentItem(tree->topLevelItem(1)->child(1));
      if (c.accept) {
        qobject_cast<QDialog*>(&window)->accept();
      } else {
        window.close();
      }
    });
    const auto picked = chooser->choose(devices, {"test:0", "Flatbed"});
    EXPECT_EQ(listed, 2);
    // The current choice passed to choose selects the source row, not the device row above it.
    EXPECT_EQ(preselected, "Flatbed");
    EXPECT_EQ(picked.has_value(), c.expected.has_value());
    // The check above does not stop the test, so both values are tested before they are
    // dereferenced.
    if (picked && c.expected) {
      EXPECT_EQ(picked->device, c.expected->device);
      EXPECT_EQ(picked->source, c.expected->source);
    }
  }
}

}  // namespace
}  // namespace autotallix::test

// The setup dialog on a 1024 x 768 screen at scale factor 2 (the test's environment sets both):
// the window fits the screen, the form scrolls inside it, and every control can be reached.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "form_fixture.hpp"
#include "qt_driver.hpp"

namespace autotallix::test {
namespace {

TEST(SmallScreen, TheDialogFitsAtScaleTwoAndItsFormScrolls) {
  application();
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_EQ(screen->geometry().size() * screen->devicePixelRatio(), QSize(1024, 768));
  ASSERT_EQ(screen->devicePixelRatio(), 2.0) << "the test runs at scale factor 2";
  FormFixture f;
  auto form = f.open();
  whenShown("frmScan", [&](QWidget& window) {
    const QSize onScreen = window.frameGeometry().size() * window.devicePixelRatio();
    EXPECT_LE(onScreen.width(), 1024);
    EXPECT_LE(onScreen.height(), 768);
    auto* scroller = window.findChild<QScrollArea*>("formScroller");
    ASSERT_NE(scroller, nullptr);
    EXPECT_TRUE(scroller->verticalScrollBar()->isVisible());
    EXPECT_EQ(scroller->widget()->size(), QSize(625, (6885 + 780) / 15)) << "the form keeps its layout inside";
    // The last control of the form comes into view and works.
    auto* close = window.findChild<QPushButton*>("btClose");
    ASSERT_NE(close, nullptr);
    scroller->ensureWidgetVisible(close);
    const QRect shown = scroller->viewport()->rect();
    const QRect button(close->mapTo(scroller->viewport(), QPoint(0, 0)), close->size());
    EXPECT_TRUE(shown.contains(button)) << "btClose can be scrolled into view";
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
  });
  form->showModal();
  EXPECT_TRUE(form->unloaded());
  EXPECT_EQ(f.keys()["DPI"], "1") << "Close / Save saved";
}

}  // namespace
}  // namespace autotallix::test

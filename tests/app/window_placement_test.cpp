// Where the window opens: at its design size where the screen has room for it, else as large
// as the screen's available area, centred in it, its title bar and top-left corner always on
// the screen, whatever the screen's size and scale. The second test shows the
// window itself on the screens that ctest gives it (tests/app/CMakeLists.txt): the default
// offscreen screen, 1920 x 1080 at scale 2 and 1366 x 768 at scale 1.25.
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <string>

#include "app/main_window.h"
#include "window_fixture.h"

namespace {

TEST(WindowPlacement, InTheAvailableAreaWithTheTitleBarOnScreen) {
    struct Case {
        const char* screen;
        QRect area;  // available, in device-independent pixels
        QSize outer;
        QPoint topLeft;
    };
    const Case cases[] = {
        {"1920 x 1080, a panel of 40 at the bottom", {0, 0, 1920, 1040}, {867, 643}, {526, 198}},
        {"1920 x 1080 at scale 2, a panel of 27 at the top",
         {0, 27, 960, 513},
         {867, 513},
         {46, 27}},
        {"1366 x 768 at scale 1.25, a panel of 48 at the bottom",
         {0, 0, 1093, 576},
         {867, 576},
         {113, 0}},
        {"1280 x 1024 with a dock of 64 on the left", {64, 0, 1216, 1024}, {867, 643}, {238, 190}},
        {"just the window's size", {0, 0, 867, 643}, {867, 643}, {0, 0}},
        {"one pixel more each way (rounding towards zero)", {0, 0, 868, 644}, {867, 643}, {0, 0}},
        {"800 x 600", {0, 0, 800, 600}, {800, 600}, {0, 0}},
        {"640 x 300, smaller than the smallest window", {0, 0, 640, 300}, {800, 343}, {0, 0}},
        {"a second screen left of the first", {-1280, 0, 1280, 1024}, {867, 643}, {-1074, 190}},
        {"a second screen above, smaller than the window",
         {0, -600, 800, 600},
         {800, 600},
         {0, -600}},
    };
    for (const Case& c : cases) {
        const QSize outer =
            OpeningOuterSize(c.area, MainWindow::kOuterSize, MainWindow::kMinimumOuterSize);
        EXPECT_EQ(outer, c.outer) << c.screen;
        const QPoint topLeft = PlacedTopLeft(c.area, outer);
        EXPECT_EQ(topLeft, c.topLeft) << c.screen;
        EXPECT_TRUE(c.area.contains(topLeft)) << c.screen << ": the title bar starts on screen";
    }
}

// On each screen the window opens in the available area, and every control of every page,
// those shown only while a batch runs included, and every tab lie inside it.
TEST(WindowPlacement, WindowOpensInTheScreensAvailableArea) {
    MainWindow window(app_test::TestWindowOptions("", app_test::kNoSite));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect area = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    const std::string size = std::to_string(area.width()) + "x" + std::to_string(area.height());
    SCOPED_TRACE("available area " + size);
    // The screen that ctest set up, when it set one up: its size in device-independent pixels.
    const QString expected = qEnvironmentVariable("CHENGYI_EXPECTED_AREA");
    if (!expected.isEmpty()) {
        EXPECT_EQ(size, expected.toStdString());
    }
    EXPECT_EQ(frame.size(), MainWindow::OpeningSize(area));
    EXPECT_EQ(frame.topLeft(), PlacedTopLeft(area, frame.size()));
    EXPECT_TRUE(area.contains(frame)) << "the whole window";

    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("选择夹1"));
    ASSERT_NE(tabs, nullptr);
    const auto global = [](QWidget* widget, const QRect& rect) {
        return QRect(widget->mapToGlobal(rect.topLeft()), rect.size());
    };
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QApplication::processEvents();
        EXPECT_TRUE(area.contains(global(tabs->tabBar(), tabs->tabBar()->tabRect(page))))
            << "tab " << page;
        for (QWidget* control :
             tabs->widget(page)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            EXPECT_TRUE(area.contains(global(control, control->rect())))
                << control->objectName().toStdString();
        }
    }
}

}  // namespace

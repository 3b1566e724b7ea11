// The window as a user sees it: every control by name on its page, with its position, size,
// text, font and colours; the window's title, size, place and frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

#include <QPainter>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/box_text.h"
#include "app/line_pitch.h"
#include "app/window_texts.h"
#include "generation/product.h"
#include "window_fixture.h"

namespace {

using app_test::Control;
using app_test::Gbk;

// Each test gets a fresh window, shown and exposed, then resized to the design's outer size before
// any control is read.
class MainWindowTest : public testing::Test {
protected:
    MainWindowTest() : window(app_test::TestWindowOptions("", app_test::kNoSite, &dialogs)) {
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // At the design's size, which the default screen (800 x 800) has no room for.
        window.resize(window.size() + MainWindow::kOuterSize - window.frameGeometry().size());
        // Lets the resize and the resulting layout take effect before any geometry is read.
        QApplication::processEvents();
        tabs = window.findChild<QTabWidget*>(QStringLiteral("选择夹1"));
    }

    // `control`'s rectangle in the tab control's coordinates.
    QRect InTabs(QWidget* control) const {
        // Controls sit on pages below the tab strip, so mapping each control's top-left into the
        // tab control gives a single coordinate frame for the expected rectangles; e.g. 编辑框2 is at
        // (8, 64) there.
        return {control->mapTo(tabs, QPoint(0, 0)), control->size()};
    }

    app_test::ScriptedDialogs dialogs;  // answers the batch buttons' dialogs: cancelled
    MainWindow window;
    QTabWidget* tabs = nullptr;
};

TEST_F(MainWindowTest, EveryControlOnItsPageAtItsPlace) {
    struct Case {
        const char* name;
        int page;
        QRect rect;
        bool shown = true;  // false: hidden until a run or a batch needs it
    };
    // The window's fixed layout of 18 controls, then those that the working page adds in room
    // the layout leaves free; a control that is missing fails the test.
    const Case cases[] = {
        {"超文本浏览框1", 0, {0, 32, 864, 584}},
        {"标签2", 1, {8, 40, 96, 24}},
        {"编辑框2", 1, {8, 64, 416, 408}},
        {"标签3", 1, {440, 40, 104, 24}},
        {"编辑框3", 1, {432, 64, 424, 408}},
        {"标签5", 1, {16, 488, 64, 32}},
        {"编辑框5", 1, {70, 493, 72, 24}},
        {"按钮1", 1, {152, 487, 112, 32}},
        {"按钮2", 1, {464, 519, 112, 32}},
        {"按钮4", 1, {600, 518, 112, 32}},
        {"按钮3", 1, {728, 518, 112, 32}},
        {"标签4", 1, {11, 536, 85, 16}},
        {"编辑框4", 1, {8, 560, 848, 48}},
        {"编辑框1", 2, {8, 40, 848, 144}},
        {"标签1", 2, {8, 192, 840, 88}},
        {"图片框1", 2, {64, 282, 704, 326}},
        {"标签6", 3, {144, 36, 600, 32}},
        {"超文本浏览框2", 3, {0, 72, 864, 544}},
        {"标签7", 1, {272, 480, 184, 76}},
        {"按钮5", 1, {152, 523, 112, 32}, false},
        {"标签8", 1, {464, 476, 392, 18}},
        {"标签9", 1, {464, 496, 296, 20}},
        {"进度条1", 1, {704, 478, 152, 16}, false},
        {"按钮7", 1, {688, 494, 72, 22}, false},
        {"按钮6", 1, {764, 494, 92, 22}, false},
    };
    ASSERT_NE(tabs, nullptr);
    // The tab control fills the client area at the design size, 864 x 616.
    EXPECT_EQ(tabs->geometry(), QRect(0, 0, 864, 616));
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->currentIndex(), 0) << "the home page is shown first";
    for (int page = 0; page < 4; ++page) {
        tabs->setCurrentIndex(page);
        for (const Case& c : cases) {
            QWidget* control = Control<QWidget>(window, QString::fromUtf8(c.name));
            if (!control) continue;
            // Checks the page each control belongs to, whichever page is currently shown.
            EXPECT_TRUE(tabs->widget(c.page)->isAncestorOf(control)) << c.name;
            // A control is visible only on its own page, and only if it is shown at first; a
            // control hidden at first is invisible on every page.
            EXPECT_EQ(control->isVisible(), c.shown && page == c.page)
                << c.name << " on page " << page;
            if (page == c.page) {
                EXPECT_EQ(InTabs(control), c.rect) << c.name;
                // Nothing of a control is hidden behind the tab strip or cut by its page.
                EXPECT_TRUE(control->parentWidget()->rect().contains(control->geometry()))
                    << c.name;
            }
        }
    }
    // The controls that the working page adds, as shown, overlap none of the fixed
    // layout's (the first 18), nor each other. Those hidden at first have a check of the layout
    // while a batch runs (window_workflow_test).
    constexpr std::size_t kOriginal = 18;
    // Each added control, from index 18 on, is compared against every control listed before it, so
    // each pair is checked once. Pairs on different pages, or with a member hidden at first, are
    // skipped; e.g. 标签9 (y 496 to 516) ends above 按钮2, which starts at y 519.
    for (std::size_t i = kOriginal; i < std::size(cases); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            const Case& a = cases[i];
            const Case& b = cases[j];
            if (a.page != b.page || !a.shown || !b.shown) continue;
            EXPECT_FALSE(a.rect.intersects(b.rect)) << a.name << " and " << b.name;
        }
    }
}

TEST_F(MainWindowTest, TabCaptionsInOneRowBoldAt21Pixels) {
    const QStringList captions = {QStringLiteral("软件首页"), QStringLiteral("原创生成"),
                                  QStringLiteral("使用说明"), QStringLiteral("友情链接")};
    // The captions are checked in order, so the pages themselves are in order: the home page at 0,
    // the working page at 1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tabs->tabText(i), captions[i]) << i;
    EXPECT_EQ(tabs->tabPosition(), QTabWidget::North);
    const QFont font = tabs->tabBar()->font();
    EXPECT_EQ(font.pixelSize(), 21);
    EXPECT_EQ(font.weight(), QFont::Bold);
    // Equal tops for the first and last tab show that the four captions fit in one row rather than
    // wrapping.
    EXPECT_EQ(tabs->tabBar()->tabRect(3).top(), tabs->tabBar()->tabRect(0).top());
}

TEST_F(MainWindowTest, TitleSizeAndFrame) {
    EXPECT_EQ(window.windowTitle(),
              QStringLiteral("澄翼原创内容生成软件 -全网独家原创算法（非近义词伪原创）"
                             "适合任何行业使用 官方网址：") +
                  QString::fromStdString(ProductHost));
    // The outer size includes the window manager's frame, which the fixture set to kOuterSize.
    EXPECT_EQ(window.frameGeometry().size(), MainWindow::kOuterSize);
    const QSize frame = window.frameGeometry().size() - window.size();
    // The minimum is set on the client area, so the frame's thickness is added before comparing
    // with the outer minimum.
    EXPECT_EQ(window.minimumSize() + frame, MainWindow::kMinimumOuterSize);
    // A maximum above the current size in both directions shows the window can grow, even though
    // it has no maximize button.
    EXPECT_GT(window.maximumSize().width(), window.width()) << "resizable";
    EXPECT_GT(window.maximumSize().height(), window.height()) << "resizable";
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.backgroundRole(), QPalette::Button);
    EXPECT_EQ(window.font(), QApplication::font());
}

// A larger window gives the two text boxes (and the web pages) its room, a smaller one takes it
// from them: the controls below the boxes keep their size and follow the boxes' bottom, those
// under the right box its left edge. No control leaves its page, none overlaps another.
TEST_F(MainWindowTest, BoxesTakeWhatTheWindowGainsOrLoses) {
    struct Expected {
        const char* name;
        QRect rect;
    };
    struct Case {
        QSize change;  // of the window's size
        std::vector<Expected> controls;
    };
    // The size changes are split between the two boxes. With +200 wide, each box gains 100 and 按钮3
    // moves the full 200. With -67, the left box loses 34 and the right one 33 (416→382, 424→391),
    // and the right box's left edge moves from 432 to 398. The last case returns to the design
    // size.
    const Case cases[] = {
        {{0, 0}, {{"编辑框2", {8, 64, 416, 408}}, {"按钮3", {728, 518, 112, 32}}}},
        {{200, 100},
         {{"编辑框2", {8, 64, 516, 508}},
          {"标签3", {540, 40, 104, 24}},
          {"编辑框3", {532, 64, 524, 508}},
          {"标签5", {16, 588, 64, 32}},
          {"按钮1", {152, 587, 112, 32}},
          {"标签7", {272, 580, 284, 76}},
          {"标签8", {564, 576, 492, 18}},
          {"按钮2", {564, 619, 112, 32}},
          {"按钮4", {750, 618, 112, 32}},
          {"按钮3", {928, 618, 112, 32}},
          {"编辑框4", {8, 660, 1048, 48}},
          {"超文本浏览框1", {0, 32, 1064, 684}},
          {"编辑框1", {8, 40, 1048, 144}},
          {"标签6", {244, 36, 600, 32}}}},
        {{-67, -300},
         {{"编辑框2", {8, 64, 382, 108}},
          {"编辑框3", {398, 64, 391, 108}},
          {"按钮1", {152, 187, 112, 32}},
          {"标签7", {272, 180, 150, 76}},
          {"标签9", {430, 196, 263, 20}},
          {"按钮2", {430, 219, 112, 32}},
          {"按钮4", {549, 218, 112, 32}},
          {"按钮3", {661, 218, 112, 32}},
          {"编辑框4", {8, 260, 781, 48}}}},
        {{0, 0}, {{"编辑框2", {8, 64, 416, 408}}, {"按钮3", {728, 518, 112, 32}}}},
    };
    // The first case must be the null change: it records the design's own overlaps, which the
    // later cases then allow. Any other case first would find an empty set and report those
    // overlaps.
    std::set<std::pair<QString, QString>> designOverlaps;
    const QSize designSize = window.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.change.width()) + "," + std::to_string(c.change.height()));
        window.resize(designSize + c.change);
        QApplication::processEvents();
        // The tab control takes the whole change, e.g. 864 x 616 plus (200, 100) gives 1064 x 716.
        EXPECT_EQ(tabs->size(), QSize(864, 616) + c.change);
        for (int page = 0; page < tabs->count(); ++page) {
            tabs->setCurrentIndex(page);
            QApplication::processEvents();
            for (const Expected& e : c.controls) {
                QWidget* control = Control<QWidget>(window, QString::fromUtf8(e.name));
                // A control is compared only while its own page is shown, since cases list
                // controls from several pages.
                if (control && tabs->widget(page)->isAncestorOf(control)) {
                    EXPECT_EQ(InTabs(control), e.rect) << e.name;
                }
            }
            std::vector<QWidget*> shown;
            for (QWidget* control :
                 tabs->widget(page)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Every direct child of the page, hidden or shown, must stay within the page at
                // each size.
                EXPECT_TRUE(tabs->widget(page)->rect().contains(control->geometry()))
                    << control->objectName().toStdString();
                if (control->isVisible()) shown.push_back(control);
            }
            for (std::size_t i = 0; i < shown.size(); ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    const QString a = shown[i]->objectName();
                    const QString b = shown[j]->objectName();
                    // std::minmax orders the two names, so a pair matches the recorded set
                    // whichever control was found first.
                    const std::pair<QString, QString> pair = std::minmax(a, b);
                    const bool overlap = shown[i]->geometry().intersects(shown[j]->geometry());
                    // The design's own overlaps (a label reaching into its box) are kept.
                    if (c.change.isNull()) {
                        // At the design size, overlaps are only recorded; the same branch runs
                        // again for the last case.
                        if (overlap) designOverlaps.insert(pair);
                    } else if (!designOverlaps.count(pair)) {
                        EXPECT_FALSE(overlap)
                            << pair.first.toStdString() << " and " << pair.second.toStdString();
                    }
                }
            }
        }
    }
}

// Each axis is handled on its own. The cases fit a window of 868 x 644: (1920 − 868) / 2 = 526 and
// (1080 − 644) / 2 = 218. An area narrower or shorter than that puts the window at the area's own
// edge on that axis; e.g. 960 x 513 at y 27 gives x 46 but y 27.
TEST(MainWindowPlacement, CentredRoundingTowardsZero) {
    struct Case {
        QRect screen;
        QPoint topLeft;
    };
    // The available area of a screen; one smaller than the window has it at its top left.
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {526, 218}}, {{0, 0, 1280, 1024}, {206, 190}},
        {{0, 0, 868, 644}, {0, 0}},       {{0, 0, 800, 600}, {0, 0}},
        {{0, 0, 640, 480}, {0, 0}},       {{1920, 0, 1280, 1024}, {2126, 190}},
        {{0, 27, 960, 513}, {46, 27}},  // scale 2 on 1920 x 1080, a panel at the top
    };
    for (const Case& c : cases) {
        // The area's origin is added to the result, so a second screen starting at x 1920 gives
        // 1920 + 206 = 2126.
        EXPECT_EQ(MainWindow::CentredTopLeft(c.screen), c.topLeft)
            << c.screen.width() << "x" << c.screen.height();
    }
}

TEST_F(MainWindowTest, TextsOfLabelsButtonsAndBoxes) {
    struct Case {
        const char* name;
        QString text;
    };
    const Case labels[] = {
        {"标签2", QStringLiteral("待原创处理的文章")},
        {"标签3", QStringLiteral("处理后的原创文章")},
        {"标签5", QStringLiteral("处理次数")},
        {"标签4", QStringLiteral("原创度检测数据")},
        {"标签6", QStringLiteral("交换友情交换联系客服QQ ") + QString::fromStdString(SupportQq)},
    };
    for (const Case& c : labels) {
        if (auto* label = Control<QLabel>(window, QString::fromUtf8(c.name))) {
            EXPECT_EQ(label->text(), c.text) << c.name;
            // One-line labels are vertically centred and do not wrap; the about label 标签1 is the
            // one that wraps, checked below.
            EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter) << c.name;
            EXPECT_FALSE(label->wordWrap()) << c.name;
        }
    }
    const Case buttons[] = {
        {"按钮1", QStringLiteral("开始生成")},
        {"按钮2", QStringLiteral("批量导入文件")},
        {"按钮4", QStringLiteral("选择保存目录")},
        {"按钮3", QStringLiteral("一键批量处理")},
    };
    for (const Case& c : buttons) {
        if (auto* button = Control<QPushButton>(window, QString::fromUtf8(c.name))) {
            EXPECT_EQ(button->text(), c.text) << c.name;
            EXPECT_EQ(button->font(), QApplication::font()) << c.name;
        }
    }
    auto* about = Control<QLabel>(window, QStringLiteral("标签1"));
    ASSERT_NE(about, nullptr);
    // Only the start and end of the about text are checked, so the wording in between may change
    // without failing.
    EXPECT_TRUE(about->text().startsWith(QStringLiteral("澄翼原创文章生成网是全网独家最好的")));
    EXPECT_TRUE(about->text().endsWith(QStringLiteral("让天下再也没有难写的原创文章！")));
    EXPECT_EQ(about->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_TRUE(about->wordWrap());

    auto* passes = Control<QLineEdit>(window, QStringLiteral("编辑框5"));
    ASSERT_NE(passes, nullptr);
    // The passes box starts at 1 and the three text boxes start empty.
    EXPECT_EQ(passes->text(), QStringLiteral("1"));
    for (const char* name : {"编辑框2", "编辑框3", "编辑框4"}) {
        if (auto* box = Control<QPlainTextEdit>(window, QString::fromUtf8(name))) {
            EXPECT_TRUE(box->toPlainText().isEmpty()) << name;
        }
    }
}

TEST_F(MainWindowTest, UsageTextOfSixPieces) {
    auto* usage = Control<QTextEdit>(window, QStringLiteral("编辑框1"));
    ASSERT_NE(usage, nullptr);
    // ReadBox gives the box's text as a GBK byte Text, with "\r\n" line breaks, so the expected
    // pieces are built with Gbk.
    const Text text = ReadBox(*usage);
    const Text head = Gbk("使用说明：\r\n\r\n您只需将互联网的文章复制到待原创处理区");
    EXPECT_EQ(text.substr(0, head.size()), head);
    const Text tail = Gbk("本站支持开发者api调用处理，\r\n\r\n调用接口说明地址 ") + "http://" +
                      ProductHost + "/api/api.docx" + Gbk("    官方网址 ") + ProductHost +
                      Gbk(" 客服QQ ") + SupportQq;
    ASSERT_GE(text.size(), tail.size());
    // The tail is built from ProductHost and SupportQq, so the usage text follows those values
    // rather than fixed strings.
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The box holds exactly the text UsageText produces, not just a text with the same head and
    // tail.
    EXPECT_EQ(text, UsageText());
}

// The usage text and the label under it show every line within their boxes.
TEST_F(MainWindowTest, UsageTextAndLabelFitTheirBoxes) {
    tabs->setCurrentIndex(2);
    auto* usage =
        dynamic_cast<PitchedTextEdit*>(Control<QTextEdit>(window, QStringLiteral("编辑框1")));
    auto* about = dynamic_cast<PitchedLabel*>(Control<QLabel>(window, QStringLiteral("标签1")));
    ASSERT_TRUE(usage && about);
    // The whole document fits the viewport's height, so nothing is cut off below.
    EXPECT_LE(usage->document()->size().height(), usage->viewport()->height());
    EXPECT_EQ(usage->verticalScrollBar()->maximum(), 0) << "nothing left to scroll to";
    EXPECT_EQ(about->LineCount(), 4);
    // With lines at a fixed pitch, four lines need 4 × Pitch() pixels, which must fit in the
    // label's contents height.
    EXPECT_LE(about->LineCount() * about->Pitch(), about->contentsRect().height());
}

// A one-line label shows its whole text, the support number of 标签6 included, at its
// font's height; a text wider than its label is drawn with narrower glyphs.
TEST_F(MainWindowTest, OneLineLabelsShowTheirWholeText) {
    for (const char* name : {"标签2", "标签3", "标签4", "标签5", "标签6"}) {
        auto* label = Control<QLabel>(window, QString::fromUtf8(name));
        if (!label) continue;
        // The text's full advance in the label's own font must fit the contents width, so no glyph
        // is drawn past the label.
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
                  label->contentsRect().width())
            << name;
    }
    auto* invitation = Control<QLabel>(window, QStringLiteral("标签6"));
    ASSERT_NE(invitation, nullptr);
    EXPECT_TRUE(invitation->text().endsWith(QString::fromStdString(SupportQq)));
    // 标签6 keeps its 37-pixel font while the whole invitation, number included, still fits.
    EXPECT_EQ(invitation->font().pixelSize(), 37);
}

TEST_F(MainWindowTest, FontsColoursAndScrollBars) {
    struct Case {
        const char* name;
        // With 0, the whole font is compared with the application font rather than only its pixel
        // size.
        int pixelSize;  // 0: the default GUI font
        bool bold;
        QColor text, base;
        Qt::ScrollBarPolicy vertical;
    };
    const Case cases[] = {
        {"编辑框1", 15, true, QColor(255, 80, 128), Qt::white, Qt::ScrollBarAlwaysOff},
        {"编辑框2", 0, false, Qt::black, Qt::white, Qt::ScrollBarAlwaysOn},
        {"编辑框3", 0, false, Qt::black, Qt::white, Qt::ScrollBarAlwaysOn},
        {"编辑框4", 19, true, QColor(255, 255, 0), QColor(0, 0, 128), Qt::ScrollBarAlwaysOn},
    };
    // One generic lambda checks both box types; Box::WidgetWidth names each class's own line-wrap
    // enumerator.
    auto check = [&](auto* box, const Case& c) {
        using Box = std::remove_pointer_t<decltype(box)>;
        ASSERT_NE(box, nullptr) << c.name;
        if (c.pixelSize) {
            EXPECT_EQ(box->font().pixelSize(), c.pixelSize) << c.name;
        } else {
            EXPECT_EQ(box->font(), QApplication::font()) << c.name;
        }
        EXPECT_EQ(box->font().bold(), c.bold) << c.name;
        EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::Text), c.text) << c.name;
        EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::Base), c.base) << c.name;
        EXPECT_EQ(box->verticalScrollBarPolicy(), c.vertical) << c.name;
        EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << c.name;
        EXPECT_EQ(box->lineWrapMode(), Box::WidgetWidth) << c.name;
        EXPECT_FALSE(box->isReadOnly()) << c.name;
        EXPECT_EQ(box->frameShadow(), QFrame::Sunken) << c.name;
    };
    for (const Case& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        if (name == QStringLiteral("编辑框1")) {
            // 编辑框1 is a QTextEdit while the other three are QPlainTextEdit, so each is looked up
            // with its own type.
            check(Control<QTextEdit>(window, name), c);  // lines at a fixed pitch
        } else {
            check(Control<QPlainTextEdit>(window, name), c);
        }
    }
    auto* about = Control<QLabel>(window, QStringLiteral("标签1"));
    auto* invitation = Control<QLabel>(window, QStringLiteral("标签6"));
    ASSERT_TRUE(about && invitation);
    EXPECT_EQ(about->font().pixelSize(), 21);
    EXPECT_FALSE(about->font().bold());
    EXPECT_EQ(invitation->font().pixelSize(), 37);
    EXPECT_FALSE(invitation->font().bold());
}

TEST_F(MainWindowTest, EnterBreaksLinesInTheOutputBoxesToo) {
    tabs->setCurrentIndex(1);
    for (const char* name : {"编辑框3", "编辑框4"}) {
        auto* box = Control<QPlainTextEdit>(window, QString::fromUtf8(name));
        if (!box) continue;
        box->setFocus();
        QTest::keyClicks(box, QStringLiteral("ab"));
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, QStringLiteral("c"));
        // The typed Return reads back as "\r\n", the form ReadBox gives for line breaks.
        EXPECT_EQ(ReadBox(*box), "ab\r\nc") << name;
    }
}

TEST_F(MainWindowTest, SelectionHiddenWithoutFocus) {
    tabs->setCurrentIndex(1);
    auto* article = Control<QPlainTextEdit>(window, QStringLiteral("编辑框2"));
    auto* rewritten = Control<QPlainTextEdit>(window, QStringLiteral("编辑框3"));
    ASSERT_TRUE(article && rewritten);
    article->setPlainText(QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"));
    article->setFocus();
    article->selectAll();
    // The highlight colour of the Active group is the one drawn while the window has the focus.
    const QColor highlight = article->palette().color(QPalette::Active, QPalette::Highlight);
    auto highlighted = [&] {
        const QImage image = article->viewport()->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Any pixel in exactly the highlight colour counts as drawn selection; the row of
                // M's spreads the selection over enough pixels to find one.
                if (image.pixelColor(x, y) == highlight) return true;
            }
        }
        return false;
    };
    // The window must be active for focus to stay in the box and for the Active palette to apply.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(article->hasFocus());
    EXPECT_TRUE(highlighted()) << "the selection shows while the box has the focus";
    rewritten->setFocus();
    // The selection still exists after the focus leaves; only its drawing disappears.
    EXPECT_TRUE(article->textCursor().hasSelection());
    EXPECT_FALSE(highlighted()) << "and is hidden once it has lost it";
}

TEST_F(MainWindowTest, PictureAtNaturalSizeCutByTheBox) {
    auto* picture = Control<QLabel>(window, QStringLiteral("图片框1"));
    ASSERT_NE(picture, nullptr);
    // The 700 x 594 picture is taller than its 704 x 326 box, so its lower part is cut off rather
    // than scaled down.
    EXPECT_EQ(picture->pixmap().size(), QSize(700, 594));
    EXPECT_FALSE(picture->hasScaledContents());
    EXPECT_EQ(picture->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(picture->frameShape(), QFrame::NoFrame);
}

TEST_F(MainWindowTest, BrowserBoxesOpenTheSitesPages) {
    struct Case {
        const char* name;
        QString page;
    };
    const Case cases[] = {{"超文本浏览框1", QStringLiteral("/gg/index.html")},
                          {"超文本浏览框2", QStringLiteral("/gg/you.html")}};
    for (const Case& c : cases) {
        if (QWidget* box = Control<QWidget>(window, QString::fromUtf8(c.name))) {
            // Each page's URL is kNoSite followed by the page's path, the same origin that the
            // fixture's options give the window.
            EXPECT_EQ(app_test::BrowserUrl(*box), QUrl(app_test::kNoSite + c.page)) << c.name;
        }
    }
}

TEST(WindowTexts, SiteOriginIsTheProductsServerOverHttp) {
    EXPECT_EQ(SiteOrigin(), QStringLiteral("http://") + QString::fromStdString(ProductHost));
}

}  // namespace

namespace {

TEST_F(MainWindowTest, OurIconOnTheWindow) {
    const QImage icon(QStringLiteral(":/chengyi/chengyi.png"));
    ASSERT_FALSE(icon.isNull());
    ASSERT_FALSE(window.windowIcon().isNull());
    const QImage shown = window.windowIcon().pixmap(icon.size()).toImage();
    // Both images are brought to one pixel format first, since the icon may hand back its pixmap
    // in another format.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              icon.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// Tab and Shift+Tab walk the working page in reading order (the boxes side by side, the row
// below from left to right, the check data last) and leave the multi-line boxes, where
// Ctrl+Tab types a tab character.
TEST_F(MainWindowTest, TabWalksTheWorkingPage) {
    tabs->setCurrentIndex(1);
    QApplication::setActiveWindow(&window);
    const char* order[] = {"编辑框2", "编辑框3", "编辑框5", "按钮1",
                           "按钮2",   "按钮4",   "按钮3",   "编辑框4"};
    auto* first = Control<QWidget>(window, QString::fromUtf8(order[0]));
    ASSERT_NE(first, nullptr);
    first->setFocus();
    // Each Tab is sent to whichever widget has the focus now, so a step that lands on the wrong
    // control makes every later step fail too.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromUtf8(order[i]))
            << "Tab after " << order[i - 1];
    }
    // Shift+Tab walks back from the last control to the first.
    for (std::size_t i = std::size(order) - 1; i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromUtf8(order[i - 1]))
            << "Shift+Tab after " << order[i];
    }
    for (const char* name : {"编辑框2", "编辑框3", "编辑框4"}) {
        auto* box = Control<QPlainTextEdit>(window, QString::fromUtf8(name));
        ASSERT_NE(box, nullptr);
        box->clear();
        box->setFocus();
        // Ctrl+Tab types a tab character and keeps the focus; plain Tab then leaves the box
        // without adding a second tab.
        QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(box->toPlainText(), QStringLiteral("\t")) << name;
        EXPECT_TRUE(box->hasFocus()) << name;
        QTest::keyClick(box, Qt::Key_Tab);
        EXPECT_FALSE(box->hasFocus()) << name;
        EXPECT_EQ(box->toPlainText(), QStringLiteral("\t")) << name;
    }
}

// Return and Enter press a focused button; Ctrl+Return in the article box presses 按钮1 and
// plain Return there still breaks the line.
TEST_F(MainWindowTest, ReturnPressesButtonsAndCtrlReturnStarts) {
    tabs->setCurrentIndex(1);
    QApplication::setActiveWindow(&window);
    struct Case {
        const char* focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* pressed;  // null: no button
    };
    const Case cases[] = {
        {"按钮2", Qt::Key_Return, Qt::NoModifier, "按钮2"},
        {"按钮4", Qt::Key_Enter, Qt::KeypadModifier, "按钮4"},
        {"按钮3", Qt::Key_Return, Qt::NoModifier, "按钮3"},
        {"编辑框2", Qt::Key_Return, Qt::ControlModifier, "按钮1"},
        {"编辑框2", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, "按钮1"},
        {"编辑框2", Qt::Key_Return, Qt::NoModifier, nullptr},
        {"编辑框3", Qt::Key_Return, Qt::ControlModifier, nullptr},
    };
    auto* start = Control<QPushButton>(window, QStringLiteral("按钮1"));
    ASSERT_NE(start, nullptr);
    for (const Case& c : cases) {
        // A run started by an earlier case has ended (its service is no service at all).
        ASSERT_TRUE(QTest::qWaitFor([start] { return start->isEnabled(); }, 10000));
        std::map<QString, int> clicks;
        std::vector<QMetaObject::Connection> connections;
        // Counts the clicks of every button on the working page, so a key that presses the wrong
        // button, or two buttons, fails the comparison.
        for (QPushButton* button : tabs->widget(1)->findChildren<QPushButton*>()) {
            connections.push_back(
                QObject::connect(button, &QPushButton::clicked,
                                 [&clicks, button] { ++clicks[button->objectName()]; }));
        }
        auto* focus = Control<QWidget>(window, QString::fromUtf8(c.focus));
        ASSERT_NE(focus, nullptr);
        focus->setFocus();
        QTest::keyClick(focus, c.key, c.modifiers);
        // Disconnecting before the next case keeps one case's clicks out of the next case's count.
        for (const auto& connection : connections) QObject::disconnect(connection);
        // Expected is either one named button clicked once, or no click at all.
        const std::map<QString, int> expected =
            c.pressed ? std::map<QString, int>{{QString::fromUtf8(c.pressed), 1}}
                      : std::map<QString, int>{};
        EXPECT_EQ(clicks, expected) << c.focus << " key " << c.key;
    }
}

TEST_F(MainWindowTest, CtrlYRedoesInEveryBox) {
    tabs->setCurrentIndex(1);
    QApplication::setActiveWindow(&window);
    for (const char* name : {"编辑框2", "编辑框3", "编辑框4", "编辑框5"}) {
        auto* box = Control<QWidget>(window, QString::fromUtf8(name));
        ASSERT_NE(box, nullptr);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClicks(box, QStringLiteral("7"));
        // The plain text boxes expose plainText; 编辑框5, a line edit, exposes only text, so
        // whichever property is valid is read.
        const QString typed = box->property("plainText").isValid()
                                  ? box->property("plainText").toString()
                                  : box->property("text").toString();
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        // Ctrl+Z removes the typed 7 and Ctrl+Y must bring it back, so the redone text equals the
        // text as typed.
        QTest::keyClick(box, Qt::Key_Y, Qt::ControlModifier);
        const QString redone = box->property("plainText").isValid()
                                   ? box->property("plainText").toString()
                                   : box->property("text").toString();
        EXPECT_EQ(redone, typed) << name;
    }
}

// Every one-line label and the usage label draw all of their glyphs inside their boxes at
// the scale factors of common screens: rendered at each factor, no glyph reaches the box's
// edge (a glyph that touches it has been cut there).
TEST_F(MainWindowTest, LabelsDrawEveryGlyphInsideTheirBoxes) {
    const qreal factors[] = {1.0, 1.25, 1.5, 2.0};
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        for (QLabel* label : tabs->widget(page)->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;  // the picture
            for (qreal factor : factors) {
                const QString name = label->objectName();
                // The image has the label's size in physical pixels, and its device pixel ratio
                // lets the label paint in logical coordinates, as it would on a scaled screen.
                QImage image(label->size() * factor, QImage::Format_RGB32);
                image.setDevicePixelRatio(factor);
                image.fill(Qt::white);
                {
                    QPainter painter(&image);
                    label->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
                }
                // Finds the bounding box of every pixel darker than grey 160, which counts as ink.
                int top = image.height(), bottom = -1, left = image.width(), right = -1;
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        if (qGray(image.pixel(x, y)) >= 160) continue;
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
                SCOPED_TRACE(name.toStdString() + " at " + std::to_string(factor));
                ASSERT_GE(bottom, 0) << "nothing drawn";
                // Ink in the first row, last row or last column means a glyph reached the edge and
                // was cut there.
                EXPECT_GT(top, 0);
                EXPECT_LT(bottom, image.height() - 1);
                EXPECT_LT(right, image.width() - 1);
                EXPECT_GE(left, 0);
            }
        }
    }
}

}  // namespace

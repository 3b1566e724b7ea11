// Lines at a fixed pitch: in the box, however a line came in, and in the label as drawn.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>
#include <QTextBlock>

#include "app/box_text.h"
#include "app/line_pitch.h"
#include "text/codepage.h"

namespace {

QFont FontOf(int pixels, bool bold) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Where each line of the box begins, in document coordinates: its block's top plus the
// line's place in the block. A line is drawn centred in its pitch.
std::vector<qreal> LineTops(const QTextEdit& box, int pitch) {
    std::vector<qreal> tops;
    for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
        const qreal blockTop = box.document()->documentLayout()->blockBoundingRect(block).top();
        const qreal firstY = block.layout()->lineAt(0).y();
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            EXPECT_DOUBLE_EQ(block.layout()->lineAt(i).y() - firstY, i * pitch)
                << "line " << i << " of block " << block.blockNumber();
            tops.push_back(blockTop + i * pitch);
        }
    }
    return tops;
}

TEST(PitchedTextEdit, WrittenTypedAndPastedLinesKeepThePitch) {
    constexpr int kPitch = 18;
    PitchedTextEdit box(kPitch, nullptr);
    box.setFont(FontOf(15, true));
    box.resize(240, 600);
    box.show();
    // Written: three lines, the last long enough to wrap.
    WriteBox(box,
             Utf8ToGbk("第一行\r\n\r\n第三行很长，长到在这个窄框里换行，再换一次行，直到第三次"));
    // Typed: a line break and a line at the end.
    box.setFocus();
    box.moveCursor(QTextCursor::End);
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QStringLiteral("typed"));
    // Pasted: two more lines.
    QApplication::clipboard()->setText(QStringLiteral("\n贴上一\n贴上二"));
    box.paste();
    ASSERT_EQ(box.toPlainText().count(QLatin1Char('\n')), 5) << box.toPlainText().toStdString();

    const std::vector<qreal> tops = LineTops(box, kPitch);
    ASSERT_GT(tops.size(), 6u) << "six lines, the long one wrapped";
    for (size_t i = 1; i < tops.size(); ++i) {
        EXPECT_DOUBLE_EQ(tops[i] - tops[i - 1], kPitch) << "line " << i;
    }
}

// The darkest rows of each line band: text is drawn in every band of the label's lines and
// nowhere below them.
TEST(PitchedLabel, DrawsItsLinesAtThePitch) {
    constexpr int kPitch = 22;
    PitchedLabel label(
        QStringLiteral("澄翼原创文章生成网是全网独家最好的原创内容生成工具，为SEO优化者免费提供"
                       "高质量原创内容生成服务，100%原创内容生成而并非伪原创。"),
        kPitch, nullptr);
    label.setFont(FontOf(21, false));
    label.resize(420, 200);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Window, Qt::white);
    label.setPalette(palette);
    label.setAutoFillBackground(true);

    const int lines = label.LineCount();
    ASSERT_GE(lines, 3) << "the text wraps";
    const QImage image = label.grab().toImage();
    std::vector<int> inkPerBand(static_cast<size_t>(image.height() / kPitch + 1), 0);
    int lastInkRow = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                ++inkPerBand[static_cast<size_t>(y / kPitch)];
                lastInkRow = y;
            }
        }
    }
    for (int band = 0; band < lines; ++band) {
        EXPECT_GT(inkPerBand[static_cast<size_t>(band)], 0) << "line " << band;
    }
    EXPECT_LT(lastInkRow, lines * kPitch) << "nothing is drawn below the last line's band";
    EXPECT_FALSE(label.text().isEmpty());
    EXPECT_EQ(label.alignment(), Qt::AlignLeft | Qt::AlignTop);
}

}  // namespace

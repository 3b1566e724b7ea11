// Draws the program's pictures: the sample originality-check report shown on the usage page
// (report_sample.jpg, 700 x 594) and the program's icon (chengyi.png, 256 x 256).
// Usage: chengyi_make_assets <output folder>. The outputs are committed; run it again only to
// change them.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Sizes text in pixels rather than points, so it comes out the same whatever the screen
// resolution; all text in both pictures is drawn in this font.
QFont Font(int pixels, bool bold = false) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// One table row: the sentence's UTF-8 text and its number of similar results; zero makes the row
// count as original.
struct Sentence {
    const char* text;
    int similar;
};

// A report of the kind the service's originality check describes: each sentence of an article
// with the number of similar sentences found on the web.
QImage DrawReport() {
    const Sentence sentences[] = {
        {"网站内容的质量直接影响搜索引擎对网站的评价。", 0},
        {"原创文章能够帮助网站获得更好的收录效果。", 0},
        {"很多站长每天都在为更新内容而发愁。", 2},
        {"高质量的内容可以提升用户的停留时间。", 0},
        {"关键词的布局需要自然合理，不能堆砌。", 1},
        {"定期更新能让蜘蛛养成固定的抓取习惯。", 0},
        {"内链结构清晰有利于权重的传递。", 0},
        {"外链建设依然是排名的重要因素之一。", 3},
        {"页面打开速度也会影响用户体验。", 0},
        {"标题应当准确概括文章的核心内容。", 0},
        {"移动端适配已经成为网站建设的标配。", 1},
        {"坚持输出原创内容，排名自然会稳步提升。", 0},
    };
    const int count = static_cast<int>(std::size(sentences));
    int original = 0;
    // Eight of the twelve rows have zero similar results, so the summary reads 12 sentences, 8
    // original and 66.7%, the last with one decimal.
    for (const Sentence& s : sentences) original += s.similar == 0 ? 1 : 0;

    // The height leaves room for the table: its header and twelve rows of 36 pixels run from y 100
    // to 568.
    QImage image(700, 594, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Heading band.
    p.fillRect(0, 0, 700, 56, QColor(22, 93, 170));
    p.setPen(Qt::white);
    p.setFont(Font(24, true));
    p.drawText(QRect(0, 0, 700, 56), Qt::AlignCenter, QStringLiteral("原创度检测报告"));

    // Summary.
    p.setPen(QColor(40, 40, 40));
    p.setFont(Font(15));
    const QString summary = QStringLiteral("检测句子：%1 句    原创句子：%2 句    原创度：%3%")
                                .arg(count)
                                .arg(original)
                                .arg(100.0 * original / count, 0, 'f', 1);
    p.drawText(QRect(20, 64, 660, 28), Qt::AlignLeft | Qt::AlignVCenter, summary);

    // The table: number, sentence, similar results, verdict.
    const int left = 20, top = 100, rowHeight = 36;
    // Column edges relative to `left`, giving widths 52, 418, 110 and 80; the last edge, 660, is
    // the table's width, so it ends at x 680 of 700.
    const int columns[] = {0, 52, 470, 580, 660};
    const QString headers[] = {QStringLiteral("序号"), QStringLiteral("检测句子"),
                               QStringLiteral("相似结果数"), QStringLiteral("结论")};
    p.fillRect(left, top, columns[4], rowHeight, QColor(232, 238, 247));
    p.setFont(Font(15, true));
    p.setPen(QColor(30, 30, 30));
    for (int c = 0; c < 4; ++c) {
        p.drawText(QRect(left + columns[c], top, columns[c + 1] - columns[c], rowHeight),
                   Qt::AlignCenter, headers[c]);
    }
    p.setFont(Font(14));
    for (int r = 0; r < count; ++r) {
        const int y = top + rowHeight * (r + 1);
        if (r % 2 == 1) p.fillRect(left, y, columns[4], rowHeight, QColor(247, 249, 252));
        const Sentence& s = sentences[r];
        const bool isOriginal = s.similar == 0;
        p.setPen(QColor(30, 30, 30));
        p.drawText(QRect(left + columns[0], y, columns[1] - columns[0], rowHeight), Qt::AlignCenter,
                   QString::number(r + 1));
        p.drawText(QRect(left + columns[1] + 8, y, columns[2] - columns[1] - 8, rowHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(s.text));
        // A row with similar results shows its count and verdict in red; an original row shows a
        // dark count and a green verdict.
        p.setPen(isOriginal ? QColor(30, 30, 30) : QColor(200, 30, 30));
        p.drawText(QRect(left + columns[2], y, columns[3] - columns[2], rowHeight), Qt::AlignCenter,
                   QString::number(s.similar));
        p.setPen(isOriginal ? QColor(20, 140, 60) : QColor(200, 30, 30));
        p.drawText(QRect(left + columns[3], y, columns[4] - columns[3], rowHeight), Qt::AlignCenter,
                   isOriginal ? QStringLiteral("原创") : QStringLiteral("相似"));
    }
    // Grid.
    p.setPen(QPen(QColor(180, 190, 205), 1));
    const int bottom = top + rowHeight * (count + 1);
    // count + 2 horizontal lines: one above the header and one below each of the 13 rows.
    for (int r = 0; r <= count + 1; ++r) {
        p.drawLine(left, top + rowHeight * r, left + columns[4], top + rowHeight * r);
    }
    for (int x : columns) p.drawLine(left + x, top, left + x, bottom);
    return image;
}

// A blue rounded square with a white wing and the character 澄.
QImage DrawIcon() {
    // ARGB with a transparent fill, so the corners outside the rounded square stay see-through in
    // the saved PNG.
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 256);
    gradient.setColorAt(0, QColor(46, 134, 222));
    gradient.setColorAt(1, QColor(18, 72, 150));
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    // Inset 8 pixels on every side with 44-pixel corners; NoPen leaves it without an outline.
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    // Three curves run out to the upper right tip and back to the start, closing the path so it
    // can be filled.
    QPainterPath wing;
    wing.moveTo(40, 196);
    wing.cubicTo(70, 120, 140, 70, 222, 52);
    wing.cubicTo(180, 90, 150, 130, 136, 176);
    wing.cubicTo(110, 172, 80, 180, 40, 196);
    // White at alpha 70 of 255, so the wing only lightens the blue beneath it; the pen is still
    // NoPen.
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawPath(wing);

    p.setPen(Qt::white);
    p.setFont(Font(150, true));
    // The rect is 248 tall instead of 256, which moves the centred character 4 pixels up.
    p.drawText(QRect(0, 0, 256, 248), Qt::AlignCenter, QStringLiteral("澄"));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Set before the application is made, since Qt picks its platform then; offscreen lets the
    // tool draw and save without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString report = out.filePath(QStringLiteral("report_sample.jpg"));
    const QString icon = out.filePath(QStringLiteral("chengyi.png"));
    // If the report cannot be saved, || skips the icon; either failure exits with 1, while a wrong
    // argument count exits with 2.
    if (!DrawReport().save(report, "JPG", 90) || !DrawIcon().save(icon, "PNG")) {
        std::fprintf(stderr, "cannot write into %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n%s\n", qPrintable(report), qPrintable(icon));
    return 0;
}

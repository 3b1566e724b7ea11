/*
 * Shows a batch's files in a three-column list, filled from the rows that SetRows hands over.
 * SetRows stores the rows and the running flag, and Refill rebuilds the heading, the retry button
 * and the list from them. Refill runs again when the show-all box is toggled. Shown picks and
 * sorts the rows that Refill displays and that the copy button puts on the clipboard, so both
 * always match. PathLine escapes control characters the same way for the screen and for the copied
 * text.
 */
#include "app/failed_files_dialog.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/status_texts.h"

namespace {

// A path as one line of text: its control characters escaped.
QString PathLine(const NativePath& path) {
    // The path is decoded with the local file-name encoding. Tab, line feed and carriage return
    // get their own escapes. Any other C0 control or DEL/C1 unit becomes \x and two lowercase hex
    // digits, e.g. U+001B gives \x1b and U+0085 gives \x85.
    QString line;
    for (const QChar c : QFile::decodeName(path.c_str())) {
        const char16_t unit = c.unicode();
        if (unit == u'\t') {
            line += QStringLiteral("\\t");
        } else if (unit == u'\n') {
            line += QStringLiteral("\\n");
        } else if (unit == u'\r') {
            line += QStringLiteral("\\r");
        } else if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0)) {
            line +=
                QStringLiteral("\\x%1").arg(static_cast<unsigned>(unit), 2, 16, QLatin1Char('0'));
        } else {
            line += c;
        }
    }
    return line;
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// Names as people sort them: a run of digits compares by its number, so that 文章2 comes
// before 文章10; everything else compares character by character.
bool NaturalLess(const QString& a, const QString& b) {
    // i and j move through the two strings separately, because digit runs of different lengths can
    // compare equal.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a[endA].isDigit()) ++endA;
            while (endB < b.size() && b[endB].isDigit()) ++endB;
            // Without leading zeros, a longer run is a larger number.
            QStringView numberA = QStringView(a).mid(i, endA - i);
            QStringView numberB = QStringView(b).mid(j, endB - j);
            while (numberA.size() > 1 && numberA.front() == u'0') numberA = numberA.mid(1);
            while (numberB.size() > 1 && numberB.front() == u'0') numberB = numberB.mid(1);
            // Runs of equal length compare digit by digit, which matches their numeric order. For
            // example, "a2" and "a10" reduce to "2" against "10", and the shorter run wins.
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
            if (const int order = numberA.compare(numberB); order != 0) return order < 0;
            // Equal numbers such as "007" and "7" are skipped, and the comparison goes on after
            // them.
            i = endA;
            j = endB;
        } else {
            // Other characters compare by UTF-16 code unit, so case matters and "B" sorts before
            // "a".
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When one side runs out, the one with less left is smaller, so "a" sorts before "ab". Equal
    // remainders give false, so the names count as equal.
    return a.size() - i < b.size() - j;
}

// The rows that the list shows with `all` or without (only failed and unprocessed files),
// sorted by name.
std::vector<BatchFileRow> Shown(const std::vector<BatchFileRow>& rows, bool all) {
    std::vector<BatchFileRow> shown;
    for (const BatchFileRow& row : rows) {
        if (all || NeedsAgain(row.state)) shown.push_back(row);
    }
    // The sort is stable, so names that NaturalLess finds equal keep their order in rows.
    std::stable_sort(shown.begin(), shown.end(), [](const BatchFileRow& a, const BatchFileRow& b) {
        return NaturalLess(QFile::decodeName(a.input.c_str()), QFile::decodeName(b.input.c_str()));
    });
    return shown;
}

// One line per row: the path, a tab, the state and the reason. Control characters of a path
// (a tab or a line break in a name) are written as \t, \n, \xHH, so that every row stays one
// line of three columns.
QString ListText(const std::vector<BatchFileRow>& rows) {
    QString text;
    for (const BatchFileRow& row : rows) {
        text += PathLine(row.input) + QLatin1Char('\t') + Utf8(FileStateText(row.state));
        const std::string reason = FileReasonText(row.state, row.failure);
        // A row without a reason ends after its state.
        if (!reason.empty()) text += QLatin1Char('\t') + Utf8(reason);
        text += QLatin1Char('\n');
    }
    return text;
}

}  // namespace

FailedFilesDialog::FailedFilesDialog(std::function<void(std::vector<NativePath>)> retry,
                                     std::function<void()> openFolder, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FailedFilesDialog"));
    setWindowTitle(QStringLiteral("批量处理的文件"));

    auto* layout = new QVBoxLayout(this);
    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("FailedFilesHeading"));
    layout->addWidget(heading_);
    showAll_ = new QCheckBox(QStringLiteral("显示全部文件"), this);
    showAll_->setObjectName(QStringLiteral("ShowAllFiles"));
    layout->addWidget(showAll_);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("FailedFilesList"));
    list_->setColumnCount(3);
    list_->setHeaderLabels(
        {QStringLiteral("文件"), QStringLiteral("状态"), QStringLiteral("原因")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->header()->setStretchLastSection(true);
    list_->setColumnWidth(0, 380);
    list_->setColumnWidth(1, 64);
    layout->addWidget(list_);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("FailedFilesNote"));
    layout->addWidget(note_);

    auto* buttons = new QDialogButtonBox(this);
    again_ = buttons->addButton(QStringLiteral("重新处理这些文件"), QDialogButtonBox::AcceptRole);
    again_->setObjectName(QStringLiteral("RetryButton"));
    QPushButton* copy =
        buttons->addButton(QStringLiteral("复制列表"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyButton"));
    QPushButton* open =
        buttons->addButton(QStringLiteral("打开输出目录"), QDialogButtonBox::ActionRole);
    open->setObjectName(QStringLiteral("OpenFolderButton"));
    QPushButton* closing = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    closing->setObjectName(QStringLiteral("CloseButton"));
    layout->addWidget(buttons);

    // A toggle changes only the filter, so the rows are redrawn without being fetched again.
    connect(showAll_, &QCheckBox::toggled, this, [this] { Refill(); });
    connect(again_, &QPushButton::clicked, this, [this, retry = std::move(retry)] {
        // The files are taken from all the stored rows, not only the shown ones, so the show-all
        // box does not change what is retried.
        std::vector<NativePath> files = FilesToRunAgain(rows_);
        this->close();
        retry(std::move(files));
    });
    connect(copy, &QPushButton::clicked, this, [this] {
        // The same filter and order as the list, so the clipboard gets exactly the rows on screen.
        const std::vector<BatchFileRow> shown = Shown(rows_, showAll_->isChecked());
        QGuiApplication::clipboard()->setText(ListText(shown));
        note_->setText(QStringLiteral("已复制 %1 行").arg(shown.size()));
    });
    connect(open, &QPushButton::clicked, this, [openFolder = std::move(openFolder)] {
        // No folder callback was given, so the button does nothing.
        if (openFolder) openFolder();
    });
    connect(closing, &QPushButton::clicked, this, &QDialog::close);
    resize(720, 400);
}

void FailedFilesDialog::SetRows(std::vector<BatchFileRow> rows, bool running) {
    // SetRows can be called again while the dialog is open. Refill keeps the user's scroll
    // position across these updates.
    rows_ = std::move(rows);
    running_ = running;
    Refill();
}

void FailedFilesDialog::Refill() {
    const bool all = showAll_->isChecked();
    const std::vector<BatchFileRow> shown = Shown(rows_, all);
    // Counted over every row, so neither the heading nor the retry button depends on the show-all
    // box.
    const auto again = static_cast<std::size_t>(std::count_if(
        rows_.begin(), rows_.end(), [](const BatchFileRow& row) { return NeedsAgain(row.state); }));
    // While running, the heading gives the total number of files. Afterwards it gives only the
    // number that still needs another run.
    heading_->setText(running_ ? QStringLiteral("批量处理进行中，共 %1 个文件。").arg(rows_.size())
                               : QStringLiteral("以下 %1 个文件没有生成结果：").arg(again));
    // Retrying is offered only after the batch has ended and at least one file failed or went
    // unprocessed.
    again_->setEnabled(!running_ && again > 0);
    // The list is rebuilt whole: it stays where it was scrolled to.
    const int scrolled = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
    list_->clear();
    // The items are collected first and added in one call instead of row by row.
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(shown.size()));
    for (const BatchFileRow& row : shown) {
        auto* item = new QTreeWidgetItem();
        const QString path = PathLine(row.input);
        item->setText(0, path);
        // Long paths are elided in the middle of the column, so the tooltip carries the whole
        // line. The reason column below does the same.
        item->setToolTip(0, path);
        item->setText(1, Utf8(FileStateText(row.state)));
        const QString reason = Utf8(FileReasonText(row.state, row.failure));
        item->setText(2, reason);
        item->setToolTip(2, reason);
        items.push_back(item);
    }
    list_->addTopLevelItems(items);
    if (list_->verticalScrollBar()) list_->verticalScrollBar()->setValue(scrolled);
}

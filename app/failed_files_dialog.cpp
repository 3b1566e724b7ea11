#include "app/failed_files_dialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "app/box_text.h"

FailedFilesDialog::FailedFilesDialog(const std::vector<FileOutcome>& failed,
                                     std::function<void(std::vector<NativePath>)> retry,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("FailedFilesDialog"));
    setWindowTitle(QStringLiteral("未生成结果的文件"));
    for (const FileOutcome& outcome : failed) files_.push_back(outcome.input);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("以下 %1 个文件没有生成结果：").arg(failed.size()), this));
    auto* list = new QPlainTextEdit(this);
    list->setObjectName(QStringLiteral("FailedFilesList"));
    list->setReadOnly(true);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setPlainText(ListText(failed));
    layout->addWidget(list);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* again =
        buttons->addButton(QStringLiteral("重新处理这些文件"), QDialogButtonBox::AcceptRole);
    again->setObjectName(QStringLiteral("RetryButton"));
    QPushButton* copy =
        buttons->addButton(QStringLiteral("复制列表"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyButton"));
    QPushButton* closing = buttons->addButton(QDialogButtonBox::Close);
    closing->setObjectName(QStringLiteral("CloseButton"));
    layout->addWidget(buttons);

    connect(again, &QPushButton::clicked, this, [this, retry = std::move(retry)] {
        this->close();
        retry(files_);
    });
    connect(copy, &QPushButton::clicked, this,
            [list] { QGuiApplication::clipboard()->setText(list->toPlainText()); });
    connect(closing, &QPushButton::clicked, this, &QDialog::close);
    resize(640, 360);
}

QString FailedFilesDialog::ListText(const std::vector<FileOutcome>& failed) {
    QString text;
    for (const FileOutcome& outcome : failed) {
        text += QFile::decodeName(outcome.input.c_str()) + QLatin1Char('\t') +
                BoxFromText(DescribeFailure(outcome.failure)) + QLatin1Char('\n');
    }
    return text;
}

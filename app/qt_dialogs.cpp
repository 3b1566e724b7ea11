#include "app/qt_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "app/box_text.h"

QtBatchDialogs::QtBatchDialogs(QWidget* owner) : owner_(owner) {}

// The dialogs are Qt's own widgets rather than the desktop's: they look alike everywhere and
// keep the title and prompt exactly as given.
NativePath QtBatchDialogs::ChooseFolder(const Text& prompt) {
    QFileDialog dialog(owner_, BoxFromText(prompt));
    dialog.setObjectName(QStringLiteral("ChooseFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    return QFile::encodeName(chosen.front()).toStdString();
}

std::vector<NativePath> QtBatchDialogs::ChooseFiles(const Text& title, const NativePath& folder) {
    QFileDialog dialog(owner_, BoxFromText(title), QFile::decodeName(folder.c_str()));
    dialog.setObjectName(QStringLiteral("ChooseFilesDialog"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<NativePath> paths;
    for (const QString& file : dialog.selectedFiles()) {
        paths.push_back(QFile::encodeName(file).toStdString());
    }
    return paths;
}

void QtBatchDialogs::ShowMessage(const Text& text, const Text& caption) {
    QMessageBox box(QMessageBox::NoIcon, BoxFromText(caption), BoxFromText(text), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

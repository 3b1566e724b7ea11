/*
 * Implements the batch dialogs with Qt's non-native file dialog and message box. Both file dialogs
 * start in the folder remembered in the settings file, falling back to FolderChooserStart or
 * ImportStartFolder when none is remembered, and an accepted choice is written back with
 * RememberFolder. The message boxes each get an object name, a modality and a caption-width spacer
 * from FitCaption. A cancelled file dialog gives an empty result, Ask gives false unless Yes is
 * clicked, and Choose gives -1 when no answer's button was clicked.
 */
#include "app/qt_dialogs.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardPaths>

#include <array>
#include <string_view>
#include <utility>

#include "app/box_text.h"
#include "app/settings.h"

namespace {

// Room that a title bar takes besides its caption: the icon and up to three buttons.
constexpr int kTitleBarExtras = 160;

// Widens `box` so that a title bar can show `caption` whole: a message box is otherwise only
// as wide as its text, and a short text leaves the caption cut to its first character.
void FitCaption(QMessageBox& box, const QString& caption) {
    // Only a grid layout can take the spacer row; with any other layout the box keeps its own
    // width.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    // A caption 200 pixels wide in the box's font gives a spacer of 200 + 160 = 360 pixels.
    const int width = QFontMetrics(box.font()).horizontalAdvance(caption) + kTitleBarExtras;
    // The spacer fills a new row spanning every column, so it sets a minimum width without moving
    // the text or buttons; its height of 0 and Fixed vertical policy add no height.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Converts with the local file name encoding, the inverse of the QFile::decodeName used to open
// the dialogs.
NativePath Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

QtBatchDialogs::QtBatchDialogs(QWidget* owner, QString settingsFile)
    : owner_(owner), settingsFile_(std::move(settingsFile)) {}

// The dialogs are Qt's own widgets rather than the desktop's: they look alike everywhere and
// keep the title and prompt exactly as given.
NativePath QtBatchDialogs::ChooseFolder(const Text& prompt) {
    // Empty when nothing is remembered, the remembered folder is gone, or there is no settings
    // file.
    NativePath start = ReadRememberedFolder(settingsFile_, RememberedFolder::Chooser);
    if (start.empty()) start = FolderChooserStart();
    QFileDialog dialog(owner_, BoxFromText(prompt), QFile::decodeName(start.c_str()));
    dialog.setObjectName(QStringLiteral("ChooseFolderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // A rejected dialog or an empty selection leaves the remembered folder as it was.
    if (dialog.exec() != QDialog::Accepted) return {};
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return {};
    NativePath folder = Native(chosen.front());
    RememberFolder(settingsFile_, RememberedFolder::Chooser, folder);
    return folder;
}

std::vector<NativePath> QtBatchDialogs::ChooseFiles(const Text& title, const NativePath& folder) {
    NativePath start = ReadRememberedFolder(settingsFile_, RememberedFolder::Import);
    if (start.empty()) start = ImportStartFolder(folder);
    QFileDialog dialog(owner_, BoxFromText(title), QFile::decodeName(start.c_str()));
    dialog.setObjectName(QStringLiteral("ChooseFilesDialog"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Cancelling returns no files and remembers nothing.
    if (dialog.exec() != QDialog::Accepted) return {};
    std::vector<NativePath> paths;
    for (const QString& file : dialog.selectedFiles()) paths.push_back(Native(file));
    if (!paths.empty()) {
        // The folder of the files, which may have been typed with a path of their own.
        const QString chosenIn = QFileInfo(dialog.selectedFiles().front()).absolutePath();
        RememberFolder(settingsFile_, RememberedFolder::Import, Native(chosenIn));
    }
    return paths;
}

void QtBatchDialogs::ShowMessage(const Text& text, const Text& caption) {
    QMessageBox box(QMessageBox::NoIcon, BoxFromText(caption), BoxFromText(text), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("MessageBox"));
    // The box has no parent, so only application modality keeps the rest of the program blocked
    // while it is open.
    box.setWindowModality(Qt::ApplicationModal);
    FitCaption(box, box.windowTitle());
    box.exec();
}

bool QtBatchDialogs::Ask(const Text& question, const Text& caption) {
    QMessageBox box(QMessageBox::Warning, BoxFromText(caption), BoxFromText(question),
                    QMessageBox::Yes | QMessageBox::No, owner_);
    box.setObjectName(QStringLiteral("QuestionBox"));
    // With No as both default and escape button, neither Enter nor Esc can answer Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    box.setWindowModality(Qt::WindowModal);
    FitCaption(box, box.windowTitle());
    return box.exec() == QMessageBox::Yes;
}

int QtBatchDialogs::Choose(const Text& question, const Text& caption,
                           const std::vector<Text>& answers, int defaultAnswer) {
    QMessageBox box(QMessageBox::Question, BoxFromText(caption), BoxFromText(question),
                    QMessageBox::NoButton, owner_);
    box.setObjectName(QStringLiteral("ChoiceBox"));
    std::vector<QPushButton*> buttons;
    for (const Text& answer : answers) {
        buttons.push_back(box.addButton(BoxFromText(answer), QMessageBox::ActionRole));
    }
    // A default outside the answers, such as -1, or 3 with three answers, leaves the box without a
    // default button.
    if (defaultAnswer >= 0 && static_cast<std::size_t>(defaultAnswer) < buttons.size()) {
        box.setDefaultButton(buttons[static_cast<std::size_t>(defaultAnswer)]);
    }
    box.setWindowModality(Qt::WindowModal);
    FitCaption(box, box.windowTitle());
    box.exec();
    // The clicked button is matched by pointer to its place in `answers`.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    }
    return -1;
}

NativePath FolderChooserStart() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Falls back to the home folder when the desktop location is empty or is not a folder.
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return Native(desktop);
    return Native(QDir::homePath());
}

NativePath ImportStartFolder(const NativePath& runDirectory) {
    constexpr std::array<std::string_view, 5> kSystemFolders = {"/usr", "/bin", "/sbin", "/opt",
                                                                "/snap"};
    bool system = false;
    for (std::string_view folder : kSystemFolders) {
        // The prefix must end at a separator: "/usr" and "/usr/lib" count as system folders, but
        // "/usrdata" does not.
        const std::string_view path(runDirectory);
        if (path.starts_with(folder) &&
            (path.size() == folder.size() || path[folder.size()] == '/')) {
            system = true;
        }
    }
    // An empty run directory, a system folder or one without write permission for this user leads
    // to the home folder.
    if (!runDirectory.empty() && !system && access(runDirectory.c_str(), W_OK) == 0) {
        return runDirectory;
    }
    return Native(QDir::homePath());
}

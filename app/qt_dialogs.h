// The working page's dialogs, made with Qt's own file dialog and message box.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "generation/batch.h"

class QtBatchDialogs : public BatchDialogs {
public:
    // Dialogs owned by `owner`, which they keep disabled while they are open. They remember
    // where the user chose in `settingsFile` (app/settings.h), across runs; with no file they
    // remember nothing.
    explicit QtBatchDialogs(QWidget* owner, QString settingsFile = {});

    // A folder chooser titled with `prompt`, whose path can also be typed in. It starts in the
    // folder last chosen with it, else in the user's desktop folder (FolderChooserStart).
    NativePath ChooseFolder(const Text& prompt) override;
    // Starts where files were last chosen, else in ImportStartFolder(`folder`).
    std::vector<NativePath> ChooseFiles(const Text& title, const NativePath& folder) override;
    // A message box without owner or icon, modal to the whole program, wide enough for its
    // whole caption.
    void ShowMessage(const Text& text, const Text& caption) override;
    // A question box owned by the window, modal to it, No being the default.
    bool Ask(const Text& question, const Text& caption) override;
    // A question box owned by the window, modal to it, with one button per answer.
    int Choose(const Text& question, const Text& caption, const std::vector<Text>& answers,
               int defaultAnswer) override;

private:
    QPointer<QWidget> owner_;
    QString settingsFile_;
};

// Where the folder chooser starts: the user's desktop folder, or the home folder when there
// is none.
NativePath FolderChooserStart();

// Where the import dialog starts for a program that runs from `runDirectory`: that folder,
// unless it is a system folder (under /usr, /bin, /sbin, /opt or /snap) or one the user cannot
// write to, as for an installed program; then the home folder.
NativePath ImportStartFolder(const NativePath& runDirectory);

// The batch buttons' dialogs, made with Qt's own file dialog and message box.
#pragma once

#include <QPointer>
#include <QWidget>

#include "generation/batch.h"

class QtBatchDialogs : public BatchDialogs {
public:
    // Dialogs owned by `owner`, which they keep disabled while they are open.
    explicit QtBatchDialogs(QWidget* owner);

    // A folder chooser titled with `prompt`, whose path can also be typed in.
    NativePath ChooseFolder(const Text& prompt) override;
    std::vector<NativePath> ChooseFiles(const Text& title, const NativePath& folder) override;
    // A message box without owner or icon, modal to the whole program.
    void ShowMessage(const Text& text, const Text& caption) override;

private:
    QPointer<QWidget> owner_;
};

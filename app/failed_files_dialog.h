// The list of a batch's files that gave no output, each with its reason, with a button that
// runs the batch again for just those files and one that copies the list.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "generation/batch.h"

class QPlainTextEdit;

class FailedFilesDialog : public QDialog {
public:
    // `retry` is called with the files when the user asks to run them again.
    FailedFilesDialog(const std::vector<FileOutcome>& failed,
                      std::function<void(std::vector<NativePath>)> retry, QWidget* parent);

    // One line per file: its path, a tab and the reason in the user's words.
    static QString ListText(const std::vector<FileOutcome>& failed);

private:
    std::vector<NativePath> files_;
};

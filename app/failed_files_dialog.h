// The list of a batch's files with their states, opened with 查看失败文件 during or after a
// batch: the failed and unprocessed ones by default, every file on request, sorted by name.
// Its buttons run the failed and unprocessed files again, copy the list and open the save
// folder.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

#include "app/batch_rows.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

class FailedFilesDialog : public QDialog {
public:
    // `retry` is called with the failed and unprocessed files when the user asks to run them
    // again; `openFolder` when the user asks to see the save folder.
    FailedFilesDialog(std::function<void(std::vector<NativePath>)> retry,
                      std::function<void()> openFolder, QWidget* parent);

    // Shows `rows`; while `running`, the files cannot be run again yet.
    void SetRows(std::vector<BatchFileRow> rows, bool running);

private:
    void Refill();

    std::vector<BatchFileRow> rows_;
    bool running_ = false;
    QTreeWidget* list_ = nullptr;
    QCheckBox* showAll_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* again_ = nullptr;
};

// The batch buttons' Qt dialogs: titles, prompt, starting folder, answers and cancels.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/box_text.h"
#include "app/qt_dialogs.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using app_test::Gbk;

// Runs `handle` on the modal dialog as soon as one is open, looking again every 10 ms.
void HandleWhenOpen(const std::function<void(QWidget&)>& handle) {
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        handle(*dialog);
        return;
    }
    QTimer::singleShot(10, [handle] { HandleWhenOpen(handle); });
}

// Runs `handle` on the modal dialog once it is open.
void WhenOpen(std::function<void(QWidget&)> handle) {
    QTimer::singleShot(0, [handle] { HandleWhenOpen(handle); });
}

TEST(QtDialogs, FileDialogTitleFolderAndSelection) {
    const fs::path folder = fs::path(testing::TempDir()) / "qt_dialogs_files";
    fs::create_directories(folder);
    for (const char* name : {"a.txt", "b.txt"}) std::ofstream(folder / name) << name;
    QWidget owner;
    QtBatchDialogs dialogs(&owner);

    QString title, start;
    QFileDialog::FileMode mode{};
    QStringList filters;
    WhenOpen([&](QWidget& widget) {
        auto& dialog = dynamic_cast<QFileDialog&>(widget);
        title = dialog.windowTitle();
        start = dialog.directory().absolutePath();
        mode = dialog.fileMode();
        filters = dialog.nameFilters();
        dialog.selectFile(QStringLiteral("\"a.txt\" \"b.txt\""));
        static_cast<QDialog&>(dialog).accept();
    });
    const std::vector<NativePath> chosen = dialogs.ChooseFiles(ChooseFilesTitle, folder.string());
    EXPECT_EQ(title, QStringLiteral("请输入欲打开的文件："));
    EXPECT_EQ(start.toStdString(), folder.string());
    EXPECT_EQ(mode, QFileDialog::ExistingFiles);
    EXPECT_TRUE(filters.isEmpty() || filters == QStringList{QStringLiteral("All Files (*)")});
    EXPECT_EQ(chosen,
              (std::vector<NativePath>{(folder / "a.txt").string(), (folder / "b.txt").string()}));

    WhenOpen([](QWidget& dialog) { dynamic_cast<QDialog&>(dialog).reject(); });
    EXPECT_TRUE(dialogs.ChooseFiles(ChooseFilesTitle, folder.string()).empty()) << "cancel";
    fs::remove_all(folder);
}

TEST(QtDialogs, FolderChooserPromptAndAnswer) {
    const fs::path folder = fs::path(testing::TempDir()) / "qt_dialogs_folder";
    fs::create_directories(folder);
    QWidget owner;
    QtBatchDialogs dialogs(&owner);

    QString title;
    WhenOpen([&](QWidget& widget) {
        auto& dialog = dynamic_cast<QFileDialog&>(widget);
        title = dialog.windowTitle();
        EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
        dialog.setDirectory(QString::fromStdString(folder.parent_path().string()));
        dialog.selectFile(QString::fromStdString(folder.filename().string()));
        static_cast<QDialog&>(dialog).accept();
    });
    EXPECT_EQ(dialogs.ChooseFolder(ChooseFolderPrompt), folder.string());
    EXPECT_EQ(title, QStringLiteral("请选择路径"));

    WhenOpen([](QWidget& dialog) { dynamic_cast<QDialog&>(dialog).reject(); });
    EXPECT_EQ(dialogs.ChooseFolder(ChooseFolderPrompt), "") << "cancel";
    fs::remove_all(folder);
}

TEST(QtDialogs, MessageBoxWithOneOkButtonAndNoIcon) {
    QtBatchDialogs dialogs(nullptr);
    QString text, caption;
    QMessageBox::Icon icon{};
    int buttons = 0;
    QWidget notSeen;
    QWidget* parent = &notSeen;
    WhenOpen([&](QWidget& widget) {
        auto& box = dynamic_cast<QMessageBox&>(widget);
        text = box.text();
        caption = box.windowTitle();
        icon = box.icon();
        buttons = static_cast<int>(box.buttons().size());
        parent = box.parentWidget();
        box.button(QMessageBox::Ok)->click();
    });
    dialogs.ShowMessage(EmptySaveDirectoryMessage, MessageCaption);
    EXPECT_EQ(text, QStringLiteral("保存目录不能为空"));
    EXPECT_EQ(caption, QStringLiteral("信息："));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, 1);
    EXPECT_EQ(parent, nullptr) << "no owner window";
}

}  // namespace

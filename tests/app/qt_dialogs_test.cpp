// The batch buttons' Qt dialogs: titles, prompt, starting folder, answers and cancels.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/box_text.h"
#include "app/qt_dialogs.h"
#include "tests/support/temp_path.h"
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
    QTimer::singleShot(0, [handle = std::move(handle)] { HandleWhenOpen(handle); });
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

    // It starts at the desktop folder (or home), not where the last dialog was left.
    QString start;
    WhenOpen([&](QWidget& widget) {
        start = dynamic_cast<QFileDialog&>(widget).directory().absolutePath();
        dynamic_cast<QDialog&>(widget).reject();
    });
    dialogs.ChooseFolder(ChooseFolderPrompt);
    EXPECT_EQ(start.toStdString(), FolderChooserStart());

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

// The caption of a message box with a short text is shown whole: the box is wide enough for
// the caption and a title bar's buttons.
TEST(QtDialogs, MessageBoxWideEnoughForItsCaption) {
    QtBatchDialogs dialogs(nullptr);
    int width = 0, captionWidth = 0;
    WhenOpen([&](QWidget& widget) {
        auto& box = dynamic_cast<QMessageBox&>(widget);
        width = box.width();
        captionWidth = QFontMetrics(box.font()).horizontalAdvance(box.windowTitle());
        box.button(QMessageBox::Ok)->click();
    });
    dialogs.ShowMessage(Gbk("空"), MessageCaption);
    EXPECT_GE(width, captionWidth + 150);
}

TEST(QtDialogs, QuestionDefaultsToNo) {
    QWidget owner;
    QtBatchDialogs dialogs(&owner);
    struct Case {
        const char* name;
        QMessageBox::StandardButton press;  // NoButton: Return on the default button
        bool answer;
    };
    const Case cases[] = {{"Yes", QMessageBox::Yes, true},
                          {"No", QMessageBox::No, false},
                          {"Return", QMessageBox::NoButton, false}};
    for (const Case& c : cases) {
        QString text;
        WhenOpen([&](QWidget& widget) {
            auto& box = dynamic_cast<QMessageBox&>(widget);
            text = box.text();
            if (c.press == QMessageBox::NoButton) {
                QTest::keyClick(&box, Qt::Key_Return);
            } else {
                box.button(c.press)->click();
            }
        });
        EXPECT_EQ(dialogs.Ask(Gbk("开始吗？"), MessageCaption), c.answer) << c.name;
        EXPECT_EQ(text, QStringLiteral("开始吗？")) << c.name;
    }
}

// The import dialog starts in the program's folder unless that is a system folder or one
// the user cannot write to; then at home.
TEST(QtDialogs, ImportStartFolder) {
    const fs::path own = fs::path(testing::TempDir()) / "qt_dialogs_program";
    fs::create_directories(own);
    const NativePath home = QDir::homePath().toStdString();
    struct Case {
        NativePath runDirectory;
        NativePath start;
    };
    const Case cases[] = {
        {own.string(), own.string()},
        {"/usr/local/bin", home},
        {"/usr/bin", home},
        {"/opt/chengyi", home},
        {"/bin", home},
        {"/usrlocal", home},  // no system folder, but missing and so not writable
        {"", home},
        {(own / "missing").string(), home},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImportStartFolder(c.runDirectory), c.start) << c.runDirectory;
    }
    fs::remove_all(own);
}

// Each dialog starts where the user last chose, also in a later run (a new set of dialogs over
// the same settings file); a cancelled dialog changes nothing, a remembered folder that has
// gone is forgotten, and dialogs without a settings file remember nothing.
TEST(QtDialogs, DialogsStartWhereTheUserLastChose) {
    const test_support::TempFolder temp("chengyi_qt_dialogs_remembered");
    ASSERT_TRUE(temp.Made());
    const fs::path& root = temp.Path();
    for (const char* folder : {"program", "articles", "results"}) {
        fs::create_directories(root / folder);
    }
    std::ofstream(root / "articles" / "a.txt") << "a";
    const QString settings = QString::fromStdString((root / "config" / "chengyi.conf").string());
    QWidget owner;

    // Opens the dialog with `open`, notes where it starts and answers it with `answer`.
    auto startOf = [](const std::function<void()>& open,
                      const std::function<void(QFileDialog&)>& answer) {
        QString start;
        WhenOpen([&](QWidget& widget) {
            auto& dialog = dynamic_cast<QFileDialog&>(widget);
            start = dialog.directory().absolutePath();
            answer(dialog);
        });
        open();
        return start.toStdString();
    };
    auto choose = [](const fs::path& folder, const char* file) {
        return [folder, file](QFileDialog& dialog) {
            dialog.setDirectory(QString::fromStdString(folder.string()));
            dialog.selectFile(QString::fromUtf8(file));
            static_cast<QDialog&>(dialog).accept();
        };
    };
    auto cancel = [](QFileDialog& dialog) { static_cast<QDialog&>(dialog).reject(); };
    const NativePath program = (root / "program").string();

    {
        QtBatchDialogs first(&owner, settings);
        auto chooseFiles = [&] { first.ChooseFiles(ChooseFilesTitle, program); };
        auto chooseFolder = [&] { first.ChooseFolder(ChooseFolderPrompt); };
        EXPECT_EQ(startOf(chooseFiles, choose(root / "articles", "a.txt")), program);
        EXPECT_EQ(startOf(chooseFolder, choose(root, "results")), FolderChooserStart());
    }
    {
        QtBatchDialogs later(&owner, settings);
        auto chooseFiles = [&] { later.ChooseFiles(ChooseFilesTitle, program); };
        auto chooseFolder = [&] { later.ChooseFolder(ChooseFolderPrompt); };
        EXPECT_EQ(startOf(chooseFiles, cancel), (root / "articles").string());
        EXPECT_EQ(startOf(chooseFolder, cancel), (root / "results").string());
        // The cancelled dialogs left what was remembered as it was.
        EXPECT_EQ(startOf(chooseFiles, cancel), (root / "articles").string());
        EXPECT_EQ(startOf(chooseFolder, cancel), (root / "results").string());
        fs::remove_all(root / "results");
        EXPECT_EQ(startOf(chooseFolder, cancel), FolderChooserStart()) << "gone, so forgotten";
    }
    {
        QtBatchDialogs forgetful(&owner);
        auto chooseFiles = [&] { forgetful.ChooseFiles(ChooseFilesTitle, program); };
        EXPECT_EQ(startOf(chooseFiles, cancel), program);
    }
}

}  // namespace

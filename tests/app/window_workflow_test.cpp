// The working page end to end through the real window against the local stand-in service:
// an article rewritten over several passes, and a batch of three files.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/box_text.h"
#include "app/main_window.h"
#include "generation/shared_state.h"
#include "standin.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using app_test::Control;
using app_test::Gbk;
using namespace std::chrono_literals;

// The line that the stand-in puts first in every rewrite.
const Text kDemoMarker =
    Gbk("【本地演示改写】本文由本地替身服务生成，仅供演示：各段句序倒置，常用词换为近义词，"
        "并非真正的改写。");

class WindowWorkflowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!app_test::StandInBuilt()) GTEST_SKIP() << "the stand-in is not built";
        ASSERT_TRUE(standIn.Running());
        InitGlobals();
        window = std::make_unique<MainWindow>(app_test::TestWindowOptions(
            standIn.Url("/api.php"), QString::fromStdString(standIn.Url()), &dialogs));
        window->show();
        window->findChild<QTabWidget*>(QStringLiteral("选择夹1"))->setCurrentIndex(1);
        folder = fs::path(testing::TempDir()) /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "in");
        fs::create_directories(folder / "out");
    }
    void TearDown() override {
        EXPECT_TRUE(WaitForWorkers(30s));
        window.reset();
        ReleaseGlobals();
        fs::remove_all(folder);
    }

    void Click(const char* button) {
        if (auto* b = Control<QPushButton>(*window, QString::fromUtf8(button))) {
            QTest::mouseClick(b, Qt::LeftButton);
        }
    }

    app_test::StandIn standIn;
    app_test::ScriptedDialogs dialogs;
    std::unique_ptr<MainWindow> window;
    fs::path folder;
};

TEST_F(WindowWorkflowTest, ArticleOfTwoLinesOverThreePasses) {
    auto* article = Control<QPlainTextEdit>(*window, QStringLiteral("编辑框2"));
    auto* passes = Control<QLineEdit>(*window, QStringLiteral("编辑框5"));
    auto* rewritten = Control<QPlainTextEdit>(*window, QStringLiteral("编辑框3"));
    auto* checkData = Control<QPlainTextEdit>(*window, QStringLiteral("编辑框4"));
    ASSERT_TRUE(article && passes && rewritten && checkData);

    article->setFocus();
    QTest::keyClicks(article, QStringLiteral("First line."));
    QTest::keyClick(article, Qt::Key_Return);
    QTest::keyClicks(article, QStringLiteral("Second line."));
    passes->setFocus();
    passes->selectAll();
    QTest::keyClicks(passes, QStringLiteral("3"));
    ASSERT_EQ(ReadBox(*passes), "3");
    rewritten->setPlainText(QStringLiteral("left over"));

    Click("按钮1");

    // Three passes of the stand-in's rewrite: its marker line once, the two lines kept apart.
    EXPECT_EQ(ReadBox(*rewritten), kDemoMarker + "\r\nFirst line.\r\nSecond line.");
    EXPECT_FALSE(ReadBox(*checkData).empty());
    EXPECT_EQ(ReadBox(*article), "First line.\r\nSecond line.");
}

TEST_F(WindowWorkflowTest, BatchOfThreeImportedFiles) {
    const char* names[] = {"one.txt", "two.txt", "\xE6\x96\x87\xE7\xAB\xA0.txt"};  // 文章.txt
    dialogs.files.clear();
    for (const char* name : names) {
        std::ofstream(folder / "in" / name) << "Text of " << name << ".";
        dialogs.files.push_back((folder / "in" / name).string());
    }
    dialogs.folder = (folder / "out").string();

    Click("按钮2");
    Click("按钮4");
    Click("按钮3");
    ASSERT_TRUE(WaitForWorkers(30s));

    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].first, ChooseFilesTitle);
    EXPECT_EQ(dialogs.fileDialogs[0].second, RunDirectory());
    EXPECT_EQ(dialogs.folderPrompts, std::vector<Text>{ChooseFolderPrompt});
    EXPECT_TRUE(dialogs.messages.empty());
    for (const char* name : names) {
        std::ifstream file(folder / "out" / name, std::ios::binary);
        const std::string output{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(output.substr(0, kDemoMarker.size()), kDemoMarker) << name;
        EXPECT_NE(output.find("Text of "), std::string::npos) << name;
    }
}

TEST_F(WindowWorkflowTest, BatchWithoutAFolderShowsTheMessage) {
    dialogs.files = {(folder / "in" / "a.txt").string()};
    Click("按钮2");
    Click("按钮3");
    dialogs.folder = (folder / "out").string();
    Click("按钮4");
    dialogs.folder.clear();  // the folder chooser cancelled clears the folder again
    Click("按钮4");
    Click("按钮3");
    ASSERT_EQ(dialogs.messages.size(), 2u);
    for (const auto& [text, caption] : dialogs.messages) {
        EXPECT_EQ(text, Gbk("保存目录不能为空"));
        EXPECT_EQ(caption, Gbk("信息："));
    }
    EXPECT_TRUE(fs::is_empty(folder / "out"));
}

}  // namespace

// The working page end to end through the real window against the local stand-in service:
// an article rewritten over several passes, and a batch of three files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "app/box_text.h"
#include "app/main_window.h"
#include "generation/shared_state.h"
#include "standin.h"
#include "tests/support/local_peer.h"
#include "text/codepage.h"
#include "window_fixture.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

namespace fs = std::filesystem;
using app_test::Control;
using app_test::Gbk;
using namespace std::chrono_literals;

// The line that the stand-in puts first in every rewrite.
const Text kDemoMarker =
    Gbk("【本地演示改写】本文由本地替身服务生成，仅供演示：各段句序倒置，常用词换为近义词，"
        "并非真正的改写。");
// The same in UTF-8: the batch writes the output of a UTF-8 or plain ASCII input in UTF-8 on a
// host whose text files are UTF-8.
const std::string kDemoMarkerUtf8 = GbkToUtf8(kDemoMarker);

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
        // The window's own pool stops and waits for its workers as the window goes.
        window.reset();
        ReleaseGlobals();
        fs::remove_all(folder);
    }

    // Waits until the single-article run has ended: 按钮1 can be pressed again.
    bool WaitForRun(int milliseconds = 30000) {
        auto* start = Control<QPushButton>(*window, QStringLiteral("按钮1"));
        return start && QTest::qWaitFor([start] { return start->isEnabled(); }, milliseconds);
    }

    // A window whose batches go to `url`, through `pool` when it is given, on its working page.
    void OpenWindow(const std::string& url, UploadPool* pool = nullptr,
                    std::function<void()> requestAttention = {}) {
        WindowOptions options = app_test::TestWindowOptions(url, app_test::kNoSite, &dialogs);
        options.pool = pool;
        options.requestAttention = std::move(requestAttention);
        window = std::make_unique<MainWindow>(options);
        window->show();
        window->findChild<QTabWidget*>(QStringLiteral("选择夹1"))->setCurrentIndex(1);
    }

    // `count` files named `prefix`0.txt, `prefix`1.txt, ... imported, the out folder chosen, and
    // 按钮3 pressed.
    void StartBatchOf(const std::string& prefix, int count) {
        dialogs.files.clear();
        for (int i = 0; i < count; ++i) {
            const fs::path file = folder / "in" / (prefix + std::to_string(i) + ".txt");
            std::ofstream(file) << "Text " << i << ".";
            dialogs.files.push_back(file.string());
        }
        dialogs.folder = (folder / "out").string();
        Click("按钮2");
        Click("按钮4");
        Click("按钮3");
    }

    // Waits until the batch under way has ended: 按钮3 can be pressed again.
    bool WaitForBatch(int milliseconds = 30000) {
        auto* batch = Control<QPushButton>(*window, QStringLiteral("按钮3"));
        return batch && QTest::qWaitFor([batch] { return batch->isEnabled(); }, milliseconds);
    }

    QString Status(const char* label) {
        auto* status = Control<QLabel>(*window, QString::fromUtf8(label));
        return status ? status->text() : QString();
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
    ASSERT_TRUE(WaitForRun());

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
    ASSERT_TRUE(WaitForBatch());

    ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs.fileDialogs[0].first, ChooseFilesTitle);
    EXPECT_EQ(dialogs.fileDialogs[0].second, RunDirectory());
    EXPECT_EQ(dialogs.folderPrompts, std::vector<Text>{ChooseFolderPrompt});
    EXPECT_TRUE(dialogs.messages.empty());
    for (const char* name : names) {
        std::ifstream file(folder / "out" / name, std::ios::binary);
        const std::string output{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(output.substr(0, kDemoMarkerUtf8.size()), kDemoMarkerUtf8) << name;
        EXPECT_NE(output.find("Text of "), std::string::npos) << name;
    }
}

TEST_F(WindowWorkflowTest, BatchWithoutAFolderShowsTheMessage) {
    dialogs.files = {(folder / "in" / "a.txt").string()};
    Click("按钮2");
    Click("按钮3");
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].first, Gbk("保存目录不能为空"));
    EXPECT_EQ(dialogs.messages[0].second, Gbk("信息："));
    EXPECT_TRUE(fs::is_empty(folder / "out"));
    // A folder chooser cancelled after a folder was chosen keeps that folder.
    dialogs.folder = (folder / "out").string();
    Click("按钮4");
    dialogs.folder.clear();
    Click("按钮4");
    EXPECT_EQ(Control<QLabel>(*window, QStringLiteral("标签8"))->toolTip().toStdString(),
              (folder / "out").string());
}

// A window whose service is a scripted local peer, for runs whose requests are counted.
class WindowRunTest : public WindowWorkflowTest {
protected:
    void UsePeer(test_support::LocalPeer& peer) {
        window = std::make_unique<MainWindow>(
            app_test::TestWindowOptions(peer.Url("/api.php"), app_test::kNoSite, &dialogs));
        window->show();
        tabs()->setCurrentIndex(1);
        QApplication::setActiveWindow(window.get());
        // An empty article is not sent: every run here has one to send.
        SetBox("编辑框2", QStringLiteral("An article."));
    }
    QTabWidget* tabs() { return window->findChild<QTabWidget*>(QStringLiteral("选择夹1")); }
    void SetBox(const char* name, const QString& text) {
        if (auto* box = window->findChild<QPlainTextEdit*>(QString::fromUtf8(name))) {
            box->setPlainText(text);
        } else if (auto* line = Control<QLineEdit>(*window, QString::fromUtf8(name))) {
            line->setText(text);
        }
    }
    QString Box(const char* name) {
        auto* box = Control<QPlainTextEdit>(*window, QString::fromUtf8(name));
        return box ? box->toPlainText() : QString();
    }
};

// A JSON reply with "str" and "ck" (both plain ASCII) that comes 3 s after the request.
test_support::Reply LateReply(const std::string& str, const std::string& ck) {
    const std::string body = "{\"str\":\"" + str + "\",\"ck\":\"" + ck + "\"}";
    return test_support::Reply()
        .Pause(3s)
        .Send(test_support::Reply::Head(
                  200, {"Content-Type: application/json",
                        "Content-Length: " + std::to_string(body.size()), "Connection: close"}) +
              "\r\n" + body)
        .Close();
}

// While three passes wait 3 s each for their replies, the window answers at once: a click on
// a tab switches pages well before a reply could have come, the status tells the pass, and a
// second click on 按钮1 sends nothing. The result arrives as before. A window that waited on
// the service would take the reply's 3 s; the bounds (half of that) leave room for a
// sanitizer build on a busy machine, where the first click alone has taken over 500 ms.
TEST_F(WindowRunTest, WindowStaysUsableDuringALateRun) {
    constexpr qint64 kLongestAnswer = 1500;  // ms
    test_support::LocalPeer peer([](const test_support::Request&, std::size_t index) {
        return LateReply("r" + std::to_string(index + 1), "c" + std::to_string(index + 1));
    });
    UsePeer(peer);
    SetBox("编辑框2", QStringLiteral("文章"));
    SetBox("编辑框5", QStringLiteral("3"));

    // The longest wait of a timer that should fire every 10 ms, while the run is under way.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last - 10);
        last = now;
    });

    clock.start();
    Click("按钮1");
    EXPECT_LT(clock.elapsed(), kLongestAnswer) << "the click returns at once";
    probe.start(10);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Status("标签7").contains(QStringLiteral("第 1/3 次处理中")); }, 2000));

    // A click on the first tab, delivered through the event loop as a user's would be.
    QTabBar* bar = tabs()->tabBar();
    const QPoint onFirstTab = bar->tabRect(0).center();
    QTest::qWait(300);
    const qint64 clicked = clock.elapsed();
    QCoreApplication::postEvent(
        bar, new QMouseEvent(QEvent::MouseButtonPress, onFirstTab, bar->mapToGlobal(onFirstTab),
                             Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        bar, new QMouseEvent(QEvent::MouseButtonRelease, onFirstTab, bar->mapToGlobal(onFirstTab),
                             Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tabs()->currentIndex() == 0; }, 2000));
    EXPECT_LT(clock.elapsed() - clicked, kLongestAnswer) << "the page switches at once";
    tabs()->setCurrentIndex(1);

    Click("按钮1");  // a second click while the run is under way
    ASSERT_TRUE(WaitForRun());
    probe.stop();
    QTest::qWait(500);
    EXPECT_EQ(peer.RequestCount(), 3u) << "the second click sent nothing and was not replayed";
    EXPECT_EQ(Box("编辑框3"), QStringLiteral("r3"));
    EXPECT_EQ(Box("编辑框4"), QStringLiteral("c3"));
    EXPECT_EQ(Status("标签7"), QStringLiteral("处理完成（共 3 次）"));
    std::printf("longest wait of a 10 ms timer during the 3-pass run: %lld ms\n",
                static_cast<long long>(longest));
}

// A run that waits on a stalled service stops with 按钮5 or Esc: the exchange is aborted, no
// further pass is sent, the boxes end as after a failed run, and Ctrl+Z brings back what the
// run replaced.
TEST_F(WindowRunTest, StalledRunStopsWithTheStopButtonOrEscape) {
    for (const char* how : {"按钮5", "Esc"}) {
        SCOPED_TRACE(how);
        test_support::LocalPeer peer({test_support::Reply().Stall()});
        UsePeer(peer);
        SetBox("编辑框3", QStringLiteral("earlier result"));
        SetBox("编辑框4", QStringLiteral("earlier check"));
        SetBox("编辑框5", QStringLiteral("2"));
        Click("按钮1");
        auto* stop = Control<QPushButton>(*window, QStringLiteral("按钮5"));
        ASSERT_TRUE(stop);
        EXPECT_TRUE(stop->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.RequestCount() == 1; }, 5000));
        if (std::string(how) == "Esc") {
            QTest::keyClick(window.get(), Qt::Key_Escape);
        } else {
            Click("按钮5");
        }
        ASSERT_TRUE(WaitForRun(2000)) << "the run ends promptly";
        EXPECT_FALSE(stop->isVisible());
        EXPECT_EQ(Status("标签7"), QStringLiteral("第 1/2 次时已停止"));
        EXPECT_EQ(Box("编辑框3"), QString());
        EXPECT_EQ(Box("编辑框4"), QString());
        QTest::qWait(300);
        EXPECT_EQ(peer.RequestCount(), 1u);

        for (const char* name : {"编辑框3", "编辑框4"}) {
            auto* box = Control<QPlainTextEdit>(*window, QString::fromUtf8(name));
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
        }
        EXPECT_EQ(Box("编辑框3"), QStringLiteral("earlier result")) << "one Ctrl+Z";
        EXPECT_EQ(Box("编辑框4"), QStringLiteral("earlier check"));
        window.reset();
    }
}

// A pass count above the command line's bound starts nothing and says why; one above ten is
// asked about first, naming the requests, and sends them only when the user agrees.
TEST_F(WindowRunTest, LargePassCountsAreRefusedOrAskedAbout) {
    test_support::LocalPeer peer([](const test_support::Request&, std::size_t) {
        return test_support::Reply::Full(200, "{\"str\":\"ok\"}",
                                         {"Content-Type: application/json"});
    });
    UsePeer(peer);
    struct Case {
        const char* passes;
        int choice;        // the answer to the question, if one is asked
        bool asked;        // a question naming the requests came
        std::size_t sent;  // requests the service received
        QString status;
    };
    const Case cases[] = {
        {"99999999999", 0, false, 0,
         QStringLiteral("处理次数最多 1000 次（每次处理都是一次计费的请求），没有发送请求")},
        {"1001", 0, false, 0,
         QStringLiteral("处理次数最多 1000 次（每次处理都是一次计费的请求），没有发送请求")},
        {"12", 1, true, 0, QStringLiteral("未开始处理")},
        {"12", -1, true, 0, QStringLiteral("未开始处理")},
        {"12", 0, true, 12, QStringLiteral("处理完成（共 12 次）")},
        {"10", 1, false, 10, QStringLiteral("处理完成（共 10 次）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.passes) + " answered " + std::to_string(c.choice));
        dialogs.choices.clear();
        dialogs.choice = c.choice;
        const std::size_t before = peer.RequestCount();
        SetBox("编辑框5", QString::fromUtf8(c.passes));
        Click("按钮1");
        ASSERT_TRUE(WaitForRun());
        EXPECT_EQ(Status("标签7"), c.status);
        EXPECT_EQ(peer.RequestCount() - before, c.sent);
        if (c.asked) {
            ASSERT_EQ(dialogs.choices.size(), 1u);
            EXPECT_EQ(dialogs.choices[0], Gbk((std::string("将向服务发送 ") + c.passes +
                                               " 次请求（每次处理都是一次计费的请求）。要开始吗？")
                                                  .c_str()));
        } else {
            EXPECT_TRUE(dialogs.choices.empty());
        }
    }
}

// Starting a run or a batch from its button leaves the focus on the run's own controls (its
// stop button, then the button again once it has ended) rather than on the next control of
// the page, where a disabled button would send it.
TEST_F(WindowRunTest, StartingARunLeavesTheFocusWithIt) {
    test_support::LocalPeer peer([](const test_support::Request&, std::size_t) {
        return test_support::Reply()
            .Pause(1s)
            .Send(test_support::Reply::Head(200, {"Content-Type: application/json",
                                                  "Content-Length: 11", "Connection: close"}) +
                  "\r\n{\"str\":\"r\"}")
            .Close();
    });
    UsePeer(peer);
    const auto focus = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
    };
    struct Case {
        const char* button;  // pressed with Return while it has the focus
        const char* stop;    // has the focus while the run goes on
    };
    const Case cases[] = {{"按钮1", "按钮5"}, {"按钮3", "按钮7"}};
    dialogs.files.clear();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        std::ofstream(folder / "in" / name) << "text";
        dialogs.files.push_back((folder / "in" / name).string());
    }
    dialogs.folder = (folder / "out").string();
    dialogs.choice = 1;  // outputs of an earlier case are made again
    Click("按钮2");
    Click("按钮4");
    SetBox("编辑框5", QStringLiteral("2"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = Control<QPushButton>(*window, QString::fromUtf8(c.button));
        ASSERT_NE(button, nullptr);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(focus(), QString::fromUtf8(c.stop));
        ASSERT_TRUE(WaitForRun() && WaitForBatch());
        EXPECT_EQ(focus(), QString::fromUtf8(c.button));
    }
    EXPECT_EQ(Status("标签7"), QStringLiteral("处理完成（共 2 次）"));
    EXPECT_EQ(Status("标签9"), QStringLiteral("批量完成：成功 3，失败 0"));
}

// The status tells which pass failed and why, in the user's words.
TEST_F(WindowRunTest, StatusTellsWhyAPassFailed) {
    using test_support::Reply;
    struct Case {
        const char* name;
        std::vector<Reply> replies;
        const char* passes;
        QString status;
        QString rewritten = {};  // 编辑框3 and 编辑框4 afterwards
        QString checkData = {};
        bool emptyArticle = false;
    };
    const std::string json = "Content-Type: application/json";
    const std::vector<Case> cases = {
        {"rewrite",
         {Reply::Full(200, "{\"str\":\"ok\"}", {json})},
         "1",
         QStringLiteral("处理完成（共 1 次）")},
        {"the service's reason",
         {Reply::Full(200, "{\"error\":\"账户余额不足，请充值后再试\"}", {json})},
         "1",
         QStringLiteral("第 1/1 次失败：服务器拒绝：账户余额不足，请充值后再试")},
        {"HTTP 500",
         {Reply::Full(500, "internal")},
         "1",
         QStringLiteral("第 1/1 次失败：服务出错（HTTP 500）")},
        {"not JSON",
         {Reply::Full(200, "<html>busy</html>")},
         "1",
         QStringLiteral("第 1/1 次失败：服务器的回复不是 JSON")},
        {"no rewrite",
         {Reply::Full(200, "{\"ck\":\"0%\"}", {json})},
         "1",
         QStringLiteral("第 1/1 次失败：服务没有返回改写结果")},
        {"second of three, the first shown",
         {Reply::Full(200, "{\"str\":\"a\",\"ck\":\"1%\"}", {json}), Reply::Full(502, ""),
          Reply::Full(200, "{\"str\":\"c\"}", {json})},
         "3",
         QStringLiteral("第 2/3 次失败：服务出错（HTTP 502）；显示第 1 次的结果"),
         QStringLiteral("a"),
         QStringLiteral("1%")},
        {"no pass", {}, "0", QStringLiteral("处理次数小于 1，没有发送请求")},
        {"empty article", {}, "1", QStringLiteral("文章为空，没有发送请求"), {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::LocalPeer peer(c.replies.empty() ? std::vector<Reply>{Reply::Full(200, "")}
                                                       : c.replies);
        UsePeer(peer);
        SetBox("编辑框5", QString::fromUtf8(c.passes));
        if (c.emptyArticle) SetBox("编辑框2", QStringLiteral(" \n "));
        SetBox("编辑框4", QStringLiteral("check data of the run before"));
        Click("按钮1");
        EXPECT_EQ(Box("编辑框4"), QString()) << "emptied as the run starts";
        ASSERT_TRUE(WaitForRun());
        EXPECT_EQ(Status("标签7"), c.status);
        if (!c.rewritten.isEmpty()) {
            EXPECT_EQ(Box("编辑框3"), c.rewritten);
            EXPECT_EQ(Box("编辑框4"), c.checkData);
        }
        if (c.emptyArticle) {
            EXPECT_EQ(peer.RequestCount(), 0u);
        }
        window.reset();
    }

    std::string gone;
    {
        test_support::LocalPeer closed({Reply::Full(200, "")});
        gone = closed.Url("/api.php");
    }
    window = std::make_unique<MainWindow>(
        app_test::TestWindowOptions(gone, app_test::kNoSite, &dialogs));
    window->show();
    SetBox("编辑框2", QStringLiteral("An article."));
    Click("按钮1");
    ASSERT_TRUE(WaitForRun());
    EXPECT_EQ(Status("标签7"), QStringLiteral("第 1/1 次失败：无法连接服务器"));
}

// A batch of 50 files of which 5 give no output, each for another reason: the status counts
// them, the list names exactly those 5 with their reasons, and running them again once the
// service answers writes them.
TEST_F(WindowWorkflowTest, BatchTellsItsOutcomeAndRetriesTheFailedFiles) {
    test_support::StandInOptions options;
    options.arguments = {"--fail",      "500:f1-", "--fail",    "reason:f2-",   "--fail",
                         "notjson:f3-", "--fail",  "nostr:f4-", "--fail-times", "1"};
    app_test::StandIn faulty(options);
    ASSERT_TRUE(faulty.Running()) << faulty.Problem();
    OpenWindow(faulty.Url("/api.php"));

    struct Failing {
        const char* name;
        QString reason;
    };
    const Failing failing[] = {
        {"f1-a.txt", QStringLiteral("服务出错（HTTP 500）：internal error")},
        {"f2-b.txt", QStringLiteral("服务器拒绝：账户余额不足，请充值后再试")},
        {"f3-c.txt", QStringLiteral("服务器的回复不是 JSON")},
        {"f4-d.txt", QStringLiteral("服务没有返回改写结果")},
        {"gone.txt", QStringLiteral("无法读取输入文件")},
    };
    dialogs.files.clear();
    for (int i = 0; i < 45; ++i) {
        const fs::path file = folder / "in" / ("ok-" + std::to_string(i) + ".txt");
        std::ofstream(file) << "Text " << i << ".";
        dialogs.files.push_back(file.string());
    }
    for (const Failing& f : failing) {
        std::ofstream(folder / "in" / f.name) << "Text of " << f.name << ".";
        dialogs.files.push_back((folder / "in" / f.name).string());
    }
    Click("按钮2");
    EXPECT_EQ(Status("标签8"), QStringLiteral("已导入 50 个文件，未选择保存目录"));
    dialogs.folder = (folder / "out").string();
    Click("按钮4");
    EXPECT_TRUE(Status("标签8").startsWith(QStringLiteral("已导入 50 个文件，保存到：")));
    EXPECT_EQ(Control<QLabel>(*window, QStringLiteral("标签8"))->toolTip().toStdString(),
              dialogs.folder);
    fs::remove(folder / "in" / "gone.txt");

    Click("按钮3");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Status("标签9") == QStringLiteral("批量完成：成功 45，失败 5"); }, 60000))
        << Status("标签9").toStdString();
    auto* showFailed = Control<QPushButton>(*window, QStringLiteral("按钮6"));
    ASSERT_TRUE(showFailed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showFailed->isVisible(); }, 5000));
    showFailed->click();
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("FailedFilesDialog"));
    ASSERT_TRUE(dialog);
    auto* list = Control<QTreeWidget>(*dialog, QStringLiteral("FailedFilesList"));
    // The failed files only, sorted by name, each with its state and reason.
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows << item->text(0) + QLatin1Char('|') + item->text(1) + QLatin1Char('|') + item->text(2);
    }
    QStringList expected;
    for (const Failing& f : failing) {
        expected << QString::fromStdString((folder / "in" / f.name).string()) +
                        QStringLiteral("|失败|") + f.reason;
    }
    expected.sort();
    EXPECT_EQ(rows, expected);
    Control<QPushButton>(*dialog, QStringLiteral("CopyButton"))->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().count(QLatin1Char('\n')), 5);
    EXPECT_EQ(Control<QLabel>(*dialog, QStringLiteral("FailedFilesNote"))->text(),
              QStringLiteral("已复制 5 行"));
    // Every file on request: the 45 written ones as done.
    Control<QCheckBox>(*dialog, QStringLiteral("ShowAllFiles"))->setChecked(true);
    EXPECT_EQ(list->topLevelItemCount(), 50);

    // The service has recovered (each file failed only once) and the missing file is back.
    std::ofstream(folder / "in" / "gone.txt") << "Text of gone.txt.";
    Control<QPushButton>(*dialog, QStringLiteral("RetryButton"))->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Status("标签9") == QStringLiteral("批量完成：成功 5，失败 0"); }, 60000))
        << Status("标签9").toStdString();
    for (const Failing& f : failing) {
        std::ifstream file(folder / "out" / f.name, std::ios::binary);
        const std::string output{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(output.substr(0, kDemoMarkerUtf8.size()), kDemoMarkerUtf8) << f.name;
    }
}

// A save folder that holds imported files makes 按钮3 ask first; No (the default) starts
// nothing, Yes replaces the inputs by their rewrites.
TEST_F(WindowWorkflowTest, BatchIntoTheInputsFolderAsksFirst) {
    dialogs.files.clear();
    for (const char* name : {"a.txt", "b.txt"}) {
        std::ofstream(folder / "in" / name) << "Text of " << name << ".";
        dialogs.files.push_back((folder / "in" / name).string());
    }
    dialogs.folder = (folder / "in" / ".").string();
    Click("按钮2");
    Click("按钮4");
    auto read = [&](const char* name) {
        std::ifstream file(folder / "in" / name, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(file), {}};
    };

    dialogs.answer = false;
    Click("按钮3");
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].first,
              Gbk("保存目录中有 2 个要处理的文件，处理后它们将被改写结果替换。仍要开始吗？"));
    EXPECT_EQ(dialogs.questions[0].second, MessageCaption);
    QTest::qWait(1000);
    EXPECT_EQ(read("a.txt"), "Text of a.txt.") << "nothing started";

    dialogs.answer = true;
    Click("按钮3");
    EXPECT_EQ(dialogs.questions.size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Status("标签9") == QStringLiteral("批量完成：成功 2，失败 0"); }, 30000));
    EXPECT_EQ(read("a.txt").substr(0, kDemoMarkerUtf8.size()), kDemoMarkerUtf8);
}

// 停止批量 during a batch of 200 files whose replies come 3 s late: the uploads in flight are
// aborted within half a second, nothing is written, the summary and the list tell what was
// not processed, and the list runs those files again.
TEST_F(WindowWorkflowTest, ABatchStopsAtTheButtonAndItsUnprocessedFilesRunAgain) {
    test_support::StandInOptions options;
    options.arguments = {"--delay", "3000", "--threads", "256"};
    app_test::StandIn slow(options);
    ASSERT_TRUE(slow.Running()) << slow.Problem();
    UploadPool pool(WindowPoolPolicy(slow.Url("/api.php")));
    OpenWindow(slow.Url("/api.php"), &pool);
    StartBatchOf("f", 200);

    // While it runs: 按钮3 waits, 按钮7 and the bar show, and the row makes room for them.
    auto* batch = Control<QPushButton>(*window, QStringLiteral("按钮3"));
    auto* stop = Control<QPushButton>(*window, QStringLiteral("按钮7"));
    auto* bar = Control<QProgressBar>(*window, QStringLiteral("进度条1"));
    ASSERT_TRUE(batch && stop && bar);
    EXPECT_FALSE(batch->isEnabled());
    EXPECT_TRUE(stop->isVisible() && stop->isEnabled());
    EXPECT_TRUE(bar->isVisible());
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("选择夹1"));
    std::vector<QRect> row;
    for (const char* name : {"标签8", "标签9", "进度条1", "按钮7", "按钮6"}) {
        QWidget* control = Control<QWidget>(*window, QString::fromUtf8(name));
        ASSERT_TRUE(control) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        row.push_back({control->mapTo(tabs, QPoint(0, 0)), control->size()});
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(row[i].intersects(row[j])) << i << j;
    }
    // A second click while it runs sends nothing again. The first files go out at the limit
    // that the pool starts with; the others wait for the first replies.
    batch->click();
    const int first = pool.Limit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pool.Counts().uploading == first; }, 10000))
        << pool.Counts().uploading;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Status("标签9") == QStringLiteral("进行中 %1，成功 0，失败 0").arg(first); },
        2000))
        << Status("标签9").toStdString();
    EXPECT_EQ(bar->maximum(), 200);

    QElapsedTimer quiet;
    quiet.start();
    stop->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pool.Busy(); }, 10000));
    // Within half a second; a sanitizer's threads are many times slower.
    EXPECT_LT(quiet.elapsed(), kSanitized ? 5000 : 500) << "quiet within half a second";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Status("标签9") == QStringLiteral("已停止：成功 0，失败 0，未处理 200"); },
        5000))
        << Status("标签9").toStdString();
    EXPECT_TRUE(batch->isEnabled());
    EXPECT_FALSE(stop->isVisible());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(fs::is_empty(folder / "out")) << "nothing half-written";

    Click("按钮6");
    auto* dialog = window->findChild<QDialog*>(QStringLiteral("FailedFilesDialog"));
    ASSERT_TRUE(dialog);
    auto* list = Control<QTreeWidget>(*dialog, QStringLiteral("FailedFilesList"));
    ASSERT_EQ(list->topLevelItemCount(), 200);
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("未处理"));
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("未处理（已停止）"));
    // Sorted by name as people sort them: f0, f1, f2, ... f10.
    EXPECT_TRUE(list->topLevelItem(0)->text(0).endsWith(QStringLiteral("/f0.txt")));
    EXPECT_TRUE(list->topLevelItem(2)->text(0).endsWith(QStringLiteral("/f2.txt")));
    EXPECT_TRUE(list->topLevelItem(10)->text(0).endsWith(QStringLiteral("/f10.txt")));
    Control<QPushButton>(*dialog, QStringLiteral("RetryButton"))->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Status("标签9") == QStringLiteral("批量完成：成功 200，失败 0"); }, 60000))
        << Status("标签9").toStdString();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "out"), fs::directory_iterator()), 200);
    window.reset();
}

// Esc stops a batch when no article runs.
TEST_F(WindowWorkflowTest, EscStopsTheBatch) {
    test_support::StandInOptions options;
    options.arguments = {"--delay", "3000"};
    app_test::StandIn slow(options);
    ASSERT_TRUE(slow.Running()) << slow.Problem();
    OpenWindow(slow.Url("/api.php"));
    window->activateWindow();
    StartBatchOf("e", 5);
    QTest::qWait(300);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Status("标签9") == QStringLiteral("已停止：成功 0，失败 0，未处理 5"); },
        5000))
        << Status("标签9").toStdString();
}

// When the service refuses file after file for the same reason, the window asks whether to go
// on; 停止, the default, ends the batch with the rest unprocessed.
TEST_F(WindowWorkflowTest, RepeatedRefusalsAskWhetherToGoOn) {
    test_support::StandInOptions options;
    options.arguments = {"--fail", "reason"};
    app_test::StandIn refusing(options);
    ASSERT_TRUE(refusing.Running()) << refusing.Problem();
    OpenWindow(refusing.Url("/api.php"));
    StartBatchOf("r", 300);
    ASSERT_TRUE(WaitForBatch());
    ASSERT_EQ(dialogs.choices.size(), 1u);
    EXPECT_EQ(dialogs.choices[0],
              Gbk("服务连续拒绝了 5 个文件：账户余额不足，请充值后再试。继续处理其余文件？"));
    const QString summary = Status("标签9");
    EXPECT_TRUE(summary.startsWith(QStringLiteral("已停止：成功 0，失败 ")))
        << summary.toStdString();
    EXPECT_FALSE(summary.endsWith(QStringLiteral("未处理 0"))) << "not every file was sent";
}

// A batch that ends while the window is not active asks for the user's attention.
TEST_F(WindowWorkflowTest, ABatchThatEndsInTheBackgroundAsksForAttention) {
    int alerts = 0;
    OpenWindow(standIn.Url("/api.php"), nullptr, [&] { ++alerts; });
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_FALSE(window->isActiveWindow());
    StartBatchOf("a", 1);
    ASSERT_TRUE(WaitForBatch());
    EXPECT_EQ(alerts, 1);
}

}  // namespace

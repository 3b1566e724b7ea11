// The browser boxes hand to the desktop what a web view alone cannot do: a link that asks for
// a new window opens in the desktop's browser, and a download is saved where the user says.
#include "app/browser_box.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "standin.h"
#include "web/web_access.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingDesktop : public BrowserDesktop {
public:
    std::vector<QUrl> opened;
    std::vector<QString> offered;
    QString answer;  // to the question where a download goes

    void OpenExternally(const QUrl& url) override { opened.push_back(url); }
    QString ChooseDownloadPath(const QString& suggestedPath) override {
        offered.push_back(suggestedPath);
        return answer;
    }
};

class BrowserBoxTest : public testing::Test {
protected:
    void SetUp() override {
        if (!app_test::kWebViews) GTEST_SKIP() << "no web views in this build";
        if (!app_test::StandInBuilt()) GTEST_SKIP() << "the stand-in is not built";
        ASSERT_TRUE(standIn.Running());
        view = static_cast<QWebEngineView*>(MakeWebView(
            QUrl(QString::fromStdString(standIn.Url("/gg/you.html"))), &parent, desktop));
        parent.resize(800, 600);
        view->resize(800, 600);
        parent.show();
        bool loaded = false;
        QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 30000)) << "the page loads";
    }

    void RunScript(const QString& script) { view->page()->runJavaScript(script); }

    app_test::StandIn standIn;
    RecordingDesktop desktop;
    QWidget parent;
    QWebEngineView* view = nullptr;
};

TEST_F(BrowserBoxTest, NewWindowLinksOpenInTheDesktopsBrowser) {
    RunScript(QStringLiteral("window.open('http://127.0.0.1:1/elsewhere.html', '_blank');"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.opened.empty(); }, 10000));
    EXPECT_EQ(desktop.opened,
              std::vector<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/elsewhere.html"))});
    EXPECT_EQ(view->url().path(), QStringLiteral("/gg/you.html")) << "the box stays on its page";
}

// The interface document's link on the page starts a download: the user is asked where to
// save it, and the file arrives there whole.
TEST_F(BrowserBoxTest, DownloadAsksWhereAndSaves) {
    const fs::path folder = fs::path(testing::TempDir()) / "browser_box_download";
    fs::remove_all(folder);
    fs::create_directories(folder);
    desktop.answer = QString::fromStdString((folder / "接口说明.docx").string());

    RunScript(QStringLiteral("document.querySelector('a[href=\"/api/api.docx\"]').click();"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.offered.empty(); }, 10000));
    EXPECT_EQ(fs::path(desktop.offered[0].toStdString()).filename(), "api.docx");

    const Bytes expected = WebAccess(standIn.Url("/api/api.docx"));
    ASSERT_FALSE(expected.empty());
    const fs::path saved = folder / "接口说明.docx";
    auto savedBytes = [&] {
        std::ifstream file(saved, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return savedBytes() == expected; }, 20000))
        << "the whole document is saved at the chosen path";
    fs::remove_all(folder);
}

// Declining the question saves nothing.
TEST_F(BrowserBoxTest, DeclinedDownloadSavesNothing) {
    const fs::path folder = fs::path(DownloadFolder().toStdString());
    const bool existed = fs::exists(folder / "api.docx");
    RunScript(QStringLiteral("document.querySelector('a[href=\"/api/api.docx\"]').click();"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.offered.empty(); }, 10000));
    QTest::qWait(500);
    EXPECT_EQ(fs::exists(folder / "api.docx"), existed);
}

}  // namespace

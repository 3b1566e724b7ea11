// The browser boxes hand to the desktop what a web view alone cannot do: a link that the user
// opens in a new window goes to the desktop's browser, and a download is saved where the user
// says. Nothing else a page asks for reaches the desktop.
#include "app/browser_box.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QTest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "standin.h"
#include "web/web_access.h"
#include "window_fixture.h"

// Failures show an address as its text.
inline void PrintTo(const QUrl& url, std::ostream* out) { *out << url.toString().toStdString(); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in, while it lives, for the desktop's programs of the given schemes: records every
// address that QDesktopServices would hand to them.
class DesktopHandler : public QObject {
    Q_OBJECT
public:
    explicit DesktopHandler(std::vector<QString> schemes) : schemes_(std::move(schemes)) {
        for (const QString& scheme : schemes_)
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    ~DesktopHandler() override {
        for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
    }

    std::vector<QUrl> opened;

public slots:
    void Open(const QUrl& url) { opened.push_back(url); }

private:
    std::vector<QString> schemes_;
};

TEST(OpensInDesktopBrowserTest, OnlyClickedHttpAndHttpsLinksGoToTheDesktop) {
    struct Case {
        const char* url;
        bool clicked;
        bool opens;
    };
    const Case cases[] = {
        {"http://example.com/page.html", true, true},
        {"https://example.com/page.html?q=1#top", true, true},
        {"HTTPS://EXAMPLE.COM/", true, true},
        {"http://127.0.0.1:8936/gg/you.html", true, true},
        {"http://example.com/page.html", false, false},
        {"https://example.com/", false, false},
        {"file:///etc/passwd", true, false},
        {"file:///etc/passwd", false, false},
        {"smb://server/share/setup.exe", true, false},
        {"javascript:alert(1)", true, false},
        {"data:text/html,<script>alert(1)</script>", true, false},
        {"chengyi-custom://run?x=1", true, false},
        {"mailto:someone@example.com", true, false},
        {"ftp://example.com/file", true, false},
        {"http:///no-host", true, false},
        {"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.clicked ? " clicked" : " not clicked"));
        EXPECT_EQ(OpensInDesktopBrowser(QUrl(QString::fromUtf8(c.url)), c.clicked), c.opens);
    }
}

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
        QObject::connect(view, &QWebEngineView::loadFinished, view,
                         [this](bool ok) { loaded = loaded || ok; });
        ASSERT_TRUE(QTest::qWaitFor([this] { return loaded; }, 30000)) << "the page loads";
    }

    void RunScript(const QString& script) { view->page()->runJavaScript(script); }

    app_test::StandIn standIn;
    RecordingDesktop desktop;
    QWidget parent;
    QWebEngineView* view = nullptr;
    bool loaded = false;  // the view's page has loaded once
};

// Puts a link of the given target over the page's area at `top`, 100 pixels high.
QString LinkAt(int top, const QString& href, const QString& target) {
    return QStringLiteral(
               "var a = document.createElement('a'); a.href = '%1';"
               " if ('%2') a.target = '%2'; a.textContent = 'link';"
               " a.style.cssText = 'position:fixed; left:0; top:%3px; width:400px;"
               " height:100px; display:block; z-index:9999; background:#ccc';"
               " document.body.appendChild(a);")
        .arg(href, target)
        .arg(top);
}

// A click on a link with a target of its own opens an http address in the desktop's browser;
// the same click on any other scheme, or on a link that the view cannot show, reaches nothing.
TEST_F(BrowserBoxTest, ClickedNewWindowLinksOfHttpOpenInTheDesktopsBrowser) {
    DesktopHandler handler(
        {QStringLiteral("smb"), QStringLiteral("file"), QStringLiteral("chengyi-custom")});
    int clickedRequests = 0;
    QObject::connect(view->page(), &QWebEnginePage::newWindowRequested, view,
                     [&](QWebEngineNewWindowRequest& request) {
                         if (request.isUserInitiated()) ++clickedRequests;
                     });
    // Loads that ended without the page shown (stopped or failed).
    std::vector<QUrl> endedLoads;
    QObject::connect(view->page(), &QWebEnginePage::loadingChanged, view,
                     [&](const QWebEngineLoadingInfo& info) {
                         if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus ||
                             info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                             endedLoads.push_back(info.url());
                         }
                     });
    const QUrl http(QStringLiteral("http://127.0.0.1:1/elsewhere.html"));
    const QUrl smb(QStringLiteral("smb://server/share/setup.exe"));
    const QUrl custom(QStringLiteral("chengyi-custom://run?x=1"));
    bool placed = false;
    view->page()->runJavaScript(LinkAt(0, http.toString(), QStringLiteral("_blank")) +
                                    LinkAt(100, smb.toString(), QStringLiteral("_blank")) +
                                    LinkAt(200, custom.toString(), QString()),
                                [&](const QVariant&) { placed = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return placed; }, 10000));
    QWidget* surface = view->focusProxy();
    ASSERT_NE(surface, nullptr);

    // Input may reach the page a moment after its content changed: click until it does.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(200, 50));
            return QTest::qWaitFor([&] { return !desktop.opened.empty(); }, 500);
        },
        20000));
    // A click that arrived late may have opened it twice, never anything else.
    const auto onlyHttp = [&] {
        return std::all_of(desktop.opened.begin(), desktop.opened.end(),
                           [&](const QUrl& url) { return url == http; });
    };
    EXPECT_TRUE(onlyHttp()) << testing::PrintToString(desktop.opened);

    const int before = clickedRequests;
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(200, 150));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clickedRequests > before; }, 10000))
        << "the click asks for a new window";
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(200, 250));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !handler.opened.empty() ||
                   std::find(endedLoads.begin(), endedLoads.end(), custom) != endedLoads.end();
        },
        10000))
        << "the view drops the link it cannot show";
    QTest::qWait(300);
    EXPECT_TRUE(onlyHttp()) << "nothing but the http link went out: "
                            << testing::PrintToString(desktop.opened);
    EXPECT_TRUE(handler.opened.empty()) << "no desktop program was started";
    EXPECT_EQ(view->url().path(), QStringLiteral("/gg/you.html")) << "the box stays on its page";
}

// A window that a script opens without a click reaches nothing, whatever its address.
TEST_F(BrowserBoxTest, ScriptedWindowsReachNothing) {
    DesktopHandler handler({QStringLiteral("smb"), QStringLiteral("file")});
    int requests = 0;
    QObject::connect(view->page(), &QWebEnginePage::newWindowRequested, view,
                     [&](QWebEngineNewWindowRequest& request) {
                         EXPECT_FALSE(request.isUserInitiated())
                             << request.requestedUrl().toString().toStdString();
                         ++requests;
                     });
    RunScript(
        QStringLiteral("window.open('http://127.0.0.1:1/elsewhere.html', '_blank');"
                       "window.open('file:///etc/passwd');"
                       "window.open('smb://server/share/setup.exe', 'other');"));
    // The view itself refuses a file address to a page of the web.
    ASSERT_TRUE(QTest::qWaitFor([&] { return requests == 2; }, 10000))
        << "each other open asks for a new window";
    QTest::qWait(300);
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(handler.opened.empty());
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

#include "browser_box_test.moc"

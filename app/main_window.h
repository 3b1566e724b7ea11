// The program's one window: a tab control with the home page, the working page, the usage
// page and the exchange-links page, and the bindings of the working page's four buttons.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "app/browser_box.h"
#include "generation/article.h"
#include "generation/batch.h"
#include "text/types.h"

class DesignTabWidget;
class PassCountEdit;
class QPlainTextEdit;
class QPushButton;
class QtBatchDialogs;
class QtBrowserDesktop;
class WindowDialogs;

// What the window talks to. The program uses the defaults; tests point the window at a local
// service and answer its dialogs themselves.
struct WindowOptions {
    // Where the start and batch buttons send their requests.
    Text serviceUrl = ServiceUrl;
    // The server whose "/gg/index.html" and "/gg/you.html" the browser boxes open.
    QString siteOrigin;
    // The dialogs of the working page; null: the window's own Qt dialogs.
    WindowDialogs* dialogs = nullptr;
    // Where the browser boxes send new-window links and ask about downloads; null: the
    // desktop's browser and Qt's save dialog.
    BrowserDesktop* desktop = nullptr;
    // Makes the browser boxes; empty: Qt WebEngine views.
    BrowserFactory makeBrowser;
};

class MainWindow : public QWidget, private ArticleBoxes {
public:
    // The outer size of the window, its frame and title bar included.
    static constexpr QSize kOuterSize{867, 643};
    // Pixels from one line to the next in 编辑框1 (15 px bold) and 标签1 (21 px).
    static constexpr int kUsageLinePitch = 18;
    static constexpr int kAboutLinePitch = 22;

    // Creates the window with all its controls, centred on the primary screen. The browser
    // boxes start loading their pages at once.
    explicit MainWindow(WindowOptions options = {});
    ~MainWindow() override;

    // The top-left corner of the window's frame on a screen of `screen`: centred, each
    // division rounding towards zero, so negative on a screen smaller than the window.
    static QPoint CentredTopLeft(const QRect& screen);

protected:
    bool event(QEvent* event) override;

private:
    void BuildHomePage(DesignTabWidget& tabs);
    void BuildWorkingPage(DesignTabWidget& tabs);
    void BuildUsagePage(DesignTabWidget& tabs);
    void BuildLinksPage(DesignTabWidget& tabs);
    // Sizes the client area so that the frame the platform draws brings the outer size to
    // kOuterSize, and centres the window, whenever the frame's size has changed.
    void FitFrame();
    WindowDialogs& Dialogs();
    BrowserDesktop& Desktop();
    // The keys of the window beyond the controls' own (app/keyboard.h) and the focus order.
    void BindKeys(QPushButton& start);

    // ArticleBoxes, over the working page's edit boxes.
    Text Article() override;
    Text PassCount() override;
    void SetRewritten(const Text& text) override;
    void SetCheckData(const Text& text) override;

    WindowOptions options_;
    std::unique_ptr<QtBatchDialogs> ownDialogs_;
    std::unique_ptr<QtBrowserDesktop> ownDesktop_;
    QPlainTextEdit* article_ = nullptr;
    QPlainTextEdit* rewritten_ = nullptr;
    QPlainTextEdit* checkData_ = nullptr;
    PassCountEdit* passCount_ = nullptr;
    QMargins fittedFrame_{-1, -1, -1, -1};
};

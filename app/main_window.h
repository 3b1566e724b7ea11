// The program's one window: a tab control with the home page, the working page, the usage
// page and the exchange-links page, and the bindings of the working page's four buttons.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/batch_rows.h"
#include "app/browser_box.h"
#include "generation/article.h"
#include "generation/batch.h"
#include "text/types.h"

class ArticleRunner;
class DesignTabWidget;
class FailedFilesDialog;
class QLabel;
class QProgressBar;
class QTimer;
class PassCountEdit;
class QPlainTextEdit;
class QPushButton;
class QtBatchDialogs;
class QtBrowserDesktop;

// What the window talks to. The program uses the defaults; tests point the window at a local
// service and answer its dialogs themselves.
struct WindowOptions {
    // Where the start and batch buttons send their requests.
    Text serviceUrl = ServiceUrl;
    // The server whose "/gg/index.html" and "/gg/you.html" the browser boxes open.
    QString siteOrigin;
    // The dialogs of the working page; null: the window's own Qt dialogs.
    BatchDialogs* dialogs = nullptr;
    // Where the browser boxes send new-window links and ask about downloads; null: the
    // desktop's browser and Qt's save dialog.
    BrowserDesktop* desktop = nullptr;
    // Makes the browser boxes; empty: Qt WebEngine views.
    BrowserFactory makeBrowser;
    // The pool that uploads the batches, kept for the life of the process; null: a pool of the
    // window's own, with WindowPoolPolicy(serviceUrl).
    UploadPool* pool = nullptr;
    // Shows a folder in the desktop's file manager; empty: the desktop's own opener.
    std::function<void(const NativePath&)> openFolder;
    // Asks the desktop to draw the user's attention to the window (its task bar entry marks
    // itself) when a batch or a run of several passes ends while the window is not active;
    // empty: QApplication::alert.
    std::function<void()> requestAttention;
    // Shown in 标签7 when the window opens (a local service that could not be started).
    QString startStatus;
};

class MainWindow : public QWidget, private ArticleBoxes {
public:
    // The outer size of the window, its frame and title bar included, where the screen has
    // room for it; the user may make it larger, or smaller down to kMinimumOuterSize, and the
    // two text boxes of the working page and the web pages take what changes.
    static constexpr QSize kOuterSize{867, 643};
    static constexpr QSize kMinimumOuterSize{800, 343};
    // Pixels from one line to the next in 编辑框1 (15 px bold) and 标签1 (21 px).
    static constexpr int kUsageLinePitch = 18;
    static constexpr int kAboutLinePitch = 22;

    // Creates the window with all its controls, centred in the available area of the primary
    // screen. The browser boxes start loading their pages at once.
    explicit MainWindow(WindowOptions options = {});
    ~MainWindow() override;

    // The outer size the window opens at in a screen's available area `screen`: kOuterSize
    // where it fits, else as much as the area has (see app/window_placement.h).
    static QSize OpeningSize(const QRect& screen);
    // The top-left corner of the window's frame in a screen's available area `screen`, at its
    // opening size: centred, each division rounding towards zero; at the area's top or left
    // edge where the area is smaller than the window.
    static QPoint CentredTopLeft(const QRect& screen);

protected:
    bool event(QEvent* event) override;

private:
    void BuildHomePage(DesignTabWidget& tabs);
    void BuildWorkingPage(DesignTabWidget& tabs);
    void BuildUsagePage(DesignTabWidget& tabs);
    void BuildLinksPage(DesignTabWidget& tabs);
    // Sizes the client area so that the frame the platform draws brings the outer size to the
    // opening size, and places the window again, whenever the frame's size has changed.
    void FitFrame();
    // Sizes the tab control to the client area.
    void FitTabs();
    BatchDialogs& Dialogs();
    BrowserDesktop& Desktop();
    // The keys of the window beyond the controls' own (app/keyboard.h) and the focus order.
    void BindKeys(QPushButton& start);

    // 按钮1: empties 编辑框3 and starts a run off the window's thread, unless one is under way.
    void StartArticleRun();
    // 按钮5 and Esc: stops the run under way.
    void StopArticleRun();
    void ShowArticleProgress(const ArticleProgress& progress);
    // Writes 编辑框4 and then 编辑框3, and tells how the run went.
    void EndArticleRun(const ArticleRun& run);
    void ShowArticleStatus(const QString& text);

    UploadPool& Pool();
    // 按钮3: starts a batch of the imported files (OnBatchClicked).
    void StartBatchClicked();
    // Starts a batch of `files` (the failed ones again), asking as 按钮3 does.
    void RetryFiles(std::vector<NativePath> files);
    // Shows how a click on 按钮3 or a retry went, and follows a batch that started.
    void TakeBatchStart(BatchStart start);
    // 按钮7 and Esc: stops the batch under way.
    void StopBatch();
    bool BatchRunning() const;
    // 按钮4: a folder that holds the inputs of the batch under way is asked about first.
    void ChooseSaveFolder();
    // Takes the finished outcomes and shows where the watched batch stands.
    void UpdateBatchStatus();
    // A question of the working page with answers of its own (UTF-8 texts), in the window's
    // dialogs: the index of the answer, or -1 when none was chosen.
    int Choose(const std::string& question, const std::vector<std::string>& answers,
               int defaultAnswer);
    // Asks whether to go on once the service has refused file after file.
    void AskAboutRefusals(const PoolHalt& halt);
    // Lays out the batch row for a batch under way or not.
    void LayOutBatchRow(bool running);
    // The number of imported files and the save folder, shortened to fit.
    void ShowBatchChoices();
    void ShowFailedFiles();
    // Shows `text` as the batch status and its tooltip.
    void ShowBatchStatus(const QString& text);
    void RequestAttention();

    // ArticleBoxes, over the working page's edit boxes.
    Text Article() override;
    Text PassCount() override;
    void SetRewritten(const Text& text) override;
    void SetCheckData(const Text& text) override;

    WindowOptions options_;
    std::unique_ptr<QtBatchDialogs> ownDialogs_;
    DesignTabWidget* tabs_ = nullptr;
    std::unique_ptr<QtBrowserDesktop> ownDesktop_;
    QPlainTextEdit* article_ = nullptr;
    QPlainTextEdit* rewritten_ = nullptr;
    QPlainTextEdit* checkData_ = nullptr;
    PassCountEdit* passCount_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* articleStatus_ = nullptr;
    // The stop button of the run (or of the batch) gave up the focus when it was disabled: the
    // start button (the batch button) takes it back when the run ends.
    bool articleFocusBack_ = false;
    bool batchFocusBack_ = false;
    // The document revision of 编辑框3 right after a run emptied it, when emptying it was an
    // undo step of its own; -1 otherwise. The result joins that step while the box is
    // untouched, so that one Ctrl+Z brings back what the run replaced.
    int clearedRevision_ = -1;
    std::unique_ptr<UploadPool> ownPool_;
    QPushButton* batchButton_ = nullptr;
    QLabel* batchChoices_ = nullptr;
    QLabel* batchStatus_ = nullptr;
    QProgressBar* batchProgress_ = nullptr;
    QPushButton* stopBatch_ = nullptr;
    QPushButton* showFailed_ = nullptr;
    QTimer* batchTimer_ = nullptr;
    int watchedBatch_ = 0;                 // the pool's number of the batch shown
    std::vector<BatchFileRow> batchRows_;  // its files, in the order they were given
    bool watching_ = false;                // the watched batch has not ended yet
    bool askingAboutRefusals_ = false;
    QPointer<FailedFilesDialog> failedDialog_;

    // Declared last: destroyed first, so that a run under way ends before the boxes go.
    std::unique_ptr<ArticleRunner> runner_;
    QMargins fittedFrame_{-1, -1, -1, -1};
};

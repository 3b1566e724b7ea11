#include "app/main_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>

#include "app/accessibility.h"
#include "app/article_runner.h"
#include "app/batch_rows.h"
#include "app/box_text.h"
#include "app/design_tabs.h"
#include "app/failed_files_dialog.h"
#include "app/file_drop.h"
#include "app/fitted_label.h"
#include "app/keyboard.h"
#include "app/line_pitch.h"
#include "app/pass_count_edit.h"
#include "app/qt_dialogs.h"
#include "app/settings.h"
#include "app/status_texts.h"
#include "app/window_placement.h"
#include "app/window_texts.h"
#include "generation/shared_state.h"
#include "text/codepage.h"
#include "text/primitives.h"

namespace {

// The default face at a character height of `pixels` and the given weight.
QFont FontOf(int pixels, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Keeps a selection invisible while the box does not have the focus, as the text controls
// paint an unfocused selection with the inactive colours.
void HideSelectionWithoutFocus(QWidget& box) {
    QPalette palette = box.palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Inactive, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Inactive, QPalette::Text));
    box.setPalette(palette);
}

void SetColours(QWidget& widget, const QColor& text, const QColor& base) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, base);
    widget.setPalette(palette);
}

enum class ScrollBar { None, Vertical };

// Makes `box` a multi-line edit box: wraps at its right edge, never scrolls sideways, sunken
// border.
template <typename Box>
Box* SetUpMultiLineBox(Box* box, const QString& name, ScrollBar scrollBar) {
    box->setObjectName(name);
    box->setLineWrapMode(Box::WidgetWidth);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(scrollBar == ScrollBar::Vertical ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAlwaysOff);
    box->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    SetColours(*box, Qt::black, Qt::white);
    return box;
}

QPlainTextEdit* MakeMultiLineBox(QWidget* page, const QString& name, ScrollBar scrollBar) {
    return SetUpMultiLineBox(new QPlainTextEdit(page), name, scrollBar);
}

// Names `label` and gives it black text on the window's background.
QLabel* SetUpLabel(QLabel* label, const QString& name) {
    label->setObjectName(name);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    return label;
}

// A one-line label, left-aligned, its glyphs centred vertically and never cut.
QLabel* MakeLabel(QWidget* page, const QString& name, const QString& text) {
    return SetUpLabel(new FittedLabel(text, page), name);
}

QPushButton* MakeButton(QWidget* page, const QString& name, const QString& text) {
    auto* button = new QPushButton(text, page);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

// How the working page grows: the two boxes share the width and take all the height; the
// controls below them keep their size and move down; those under the right box move with its
// left edge, the batch row's texts grow to the page's right edge, and the three batch buttons
// spread from the right box's left edge to the page's right edge.
constexpr Anchors kLeftBox{0, 0, 0.5, 1};
constexpr Anchors kRightLabel{0.5, 0, 0.5, 0};
constexpr Anchors kRightBox{0.5, 0, 1, 1};
constexpr Anchors kBelowLeft{0, 1, 0, 1};
constexpr Anchors kBelowLeftGrowing{0, 1, 0.5, 1};
constexpr Anchors kBelowRight{0.5, 1, 0.5, 1};
constexpr Anchors kBelowRightMiddle{0.75, 1, 0.75, 1};
constexpr Anchors kBelowRightGrowing{0.5, 1, 1, 1};
constexpr Anchors kBelowRightEdge{1, 1, 1, 1};
constexpr Anchors kBelowAcross{0, 1, 1, 1};
constexpr Anchors kAcross{0, 0, 1, 0};
constexpr Anchors kCentred{0.5, 0, 0.5, 0};

// The batch row above the batch buttons. While a batch runs, 标签8 and 标签9 leave room for the
// progress bar and for 按钮7.
constexpr QRect kChoicesRect{464, 476, 392, 18};
constexpr QRect kChoicesRunningRect{464, 476, 220, 18};
constexpr QRect kBatchProgressRect{704, 478, 152, 16};
constexpr QRect kBatchStatusRect{464, 496, 296, 20};
constexpr QRect kBatchStatusRunningRect{464, 496, 220, 20};
constexpr QRect kStopBatchRect{688, 494, 72, 22};
constexpr QRect kShowFailedRect{764, 494, 92, 22};

}  // namespace

MainWindow::MainWindow(WindowOptions options) : options_(std::move(options)) {
    if (options_.siteOrigin.isEmpty()) options_.siteOrigin = SiteOrigin();
    if (!options_.makeBrowser) {
        options_.makeBrowser = [this](const QUrl& url, QWidget* parent) {
            return MakeWebView(url, parent, Desktop());
        };
    }

    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(WindowTitle());
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFont(QApplication::font());

    auto* tabs = new DesignTabWidget(this);
    tabs->setObjectName(QStringLiteral("选择夹1"));
    tabs->setGeometry({QPoint(0, 0), DesignTabWidget::kDesignSize});
    tabs_ = tabs;
    tabs->tabBar()->setFont(FontOf(21, QFont::Bold));
    BuildHomePage(*tabs);
    BuildWorkingPage(*tabs);
    BuildUsagePage(*tabs);
    BuildLinksPage(*tabs);
    tabs->setCurrentIndex(0);
    DescribeForScreenReaders(*this);

    // Without a frame yet, the client area is the outer size; FitFrame corrects it on show.
    setMinimumSize(kMinimumOuterSize);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        resize(OpeningSize(screen->availableGeometry()));
        move(CentredTopLeft(screen->availableGeometry()));
    } else {
        resize(kOuterSize);
    }
}

MainWindow::~MainWindow() = default;

QSize MainWindow::OpeningSize(const QRect& screen) {
    return OpeningOuterSize(screen, kOuterSize, kMinimumOuterSize);
}

QPoint MainWindow::CentredTopLeft(const QRect& screen) {
    return PlacedTopLeft(screen, OpeningSize(screen));
}

void MainWindow::BuildHomePage(DesignTabWidget& tabs) {
    QWidget* page = tabs.AddPage(QStringLiteral("软件首页"));
    QWidget* browser =
        options_.makeBrowser(QUrl(options_.siteOrigin + QStringLiteral("/gg/index.html")), page);
    browser->setObjectName(QStringLiteral("超文本浏览框1"));
    tabs.Place(browser, {0, 32, 864, 584}, kFill);
}

void MainWindow::BuildWorkingPage(DesignTabWidget& tabs) {
    QWidget* page = tabs.AddPage(QStringLiteral("原创生成"));

    tabs.Place(MakeLabel(page, QStringLiteral("标签2"), QStringLiteral("待原创处理的文章")),
               {8, 40, 96, 24});
    article_ = MakeMultiLineBox(page, QStringLiteral("编辑框2"), ScrollBar::Vertical);
    tabs.Place(article_, {8, 64, 416, 408}, kLeftBox);

    tabs.Place(MakeLabel(page, QStringLiteral("标签3"), QStringLiteral("处理后的原创文章")),
               {440, 40, 104, 24}, kRightLabel);
    rewritten_ = MakeMultiLineBox(page, QStringLiteral("编辑框3"), ScrollBar::Vertical);
    tabs.Place(rewritten_, {432, 64, 424, 408}, kRightBox);

    tabs.Place(MakeLabel(page, QStringLiteral("标签5"), QStringLiteral("处理次数")),
               {16, 488, 64, 32}, kBelowLeft);
    passCount_ = new PassCountEdit(page);
    passCount_->setObjectName(QStringLiteral("编辑框5"));
    SetColours(*passCount_, Qt::black, Qt::white);
    passCount_->setText(QStringLiteral("1"));
    tabs.Place(passCount_, {70, 493, 72, 24}, kBelowLeft);

    QPushButton* start = MakeButton(page, QStringLiteral("按钮1"), QStringLiteral("开始生成"));
    tabs.Place(start, {152, 487, 112, 32}, kBelowLeft);
    start_ = start;
    // Beside and below 按钮1, in room no control of the page uses: how the run goes, and a
    // button that stops it, shown only while a run is under way.
    articleStatus_ = SetUpLabel(new QLabel(page), QStringLiteral("标签7"));
    articleStatus_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    articleStatus_->setWordWrap(true);
    articleStatus_->setTextFormat(Qt::PlainText);
    tabs.Place(articleStatus_, {272, 480, 184, 76}, kBelowLeftGrowing);
    ShowArticleStatus(options_.startStatus);
    stop_ = MakeButton(page, QStringLiteral("按钮5"), QStringLiteral("停止"));
    stop_->setToolTip(QStringLiteral("停止正在进行的处理（Esc）"));
    stop_->hide();
    tabs.Place(stop_, {152, 523, 112, 32}, kBelowLeft);
    QPushButton* import = MakeButton(page, QStringLiteral("按钮2"), QStringLiteral("批量导入文件"));
    tabs.Place(import, {464, 519, 112, 32}, kBelowRight);
    QPushButton* chooseDir =
        MakeButton(page, QStringLiteral("按钮4"), QStringLiteral("选择保存目录"));
    tabs.Place(chooseDir, {600, 518, 112, 32}, kBelowRightMiddle);
    QPushButton* batch = MakeButton(page, QStringLiteral("按钮3"), QStringLiteral("一键批量处理"));
    tabs.Place(batch, {728, 518, 112, 32}, kBelowRightEdge);
    batchButton_ = batch;

    // Above the batch buttons, in room no control of the page uses: what was imported and
    // where results go; how the batch goes, with a bar and the time left while it runs; a
    // button that stops it; the list of its files. LayOutBatchRow places them.
    batchChoices_ = SetUpLabel(new QLabel(page), QStringLiteral("标签8"));
    batchChoices_->setTextFormat(Qt::PlainText);
    batchStatus_ = SetUpLabel(new QLabel(page), QStringLiteral("标签9"));
    batchStatus_->setTextFormat(Qt::PlainText);
    batchProgress_ = new QProgressBar(page);
    batchProgress_->setObjectName(QStringLiteral("进度条1"));
    batchProgress_->setTextVisible(true);
    batchProgress_->setAlignment(Qt::AlignCenter);
    batchProgress_->hide();
    stopBatch_ = MakeButton(page, QStringLiteral("按钮7"), QStringLiteral("停止批量"));
    stopBatch_->setToolTip(QStringLiteral("停止正在进行的批量处理（Esc）"));
    stopBatch_->hide();
    showFailed_ = MakeButton(page, QStringLiteral("按钮6"), QStringLiteral("查看失败文件"));
    showFailed_->hide();
    tabs.Place(showFailed_, kShowFailedRect, kBelowRightEdge);
    tabs.Place(stopBatch_, kStopBatchRect, kBelowRightEdge);
    tabs.Place(batchProgress_, kBatchProgressRect, kBelowRightEdge);
    LayOutBatchRow(false);
    batchTimer_ = new QTimer(this);
    batchTimer_->setInterval(200);
    connect(batchTimer_, &QTimer::timeout, this, [this] { UpdateBatchStatus(); });
    connect(showFailed_, &QPushButton::clicked, this, [this] { ShowFailedFiles(); });
    connect(stopBatch_, &QPushButton::clicked, this, [this] { StopBatch(); });

    tabs.Place(MakeLabel(page, QStringLiteral("标签4"), QStringLiteral("原创度检测数据")),
               {11, 536, 85, 16}, kBelowLeft);
    checkData_ = MakeMultiLineBox(page, QStringLiteral("编辑框4"), ScrollBar::Vertical);
    checkData_->setFont(FontOf(19, QFont::Bold));
    SetColours(*checkData_, QColor(255, 255, 0), QColor(0, 0, 128));
    tabs.Place(checkData_, {8, 560, 848, 48}, kBelowAcross);

    for (QWidget* box : {static_cast<QWidget*>(article_), static_cast<QWidget*>(rewritten_),
                         static_cast<QWidget*>(checkData_), static_cast<QWidget*>(passCount_)}) {
        HideSelectionWithoutFocus(*box);
    }

    // The start button's passes run on a thread of their own; every other handler runs here.
    runner_ = std::make_unique<ArticleRunner>(
        [this](const ArticleProgress& progress) { ShowArticleProgress(progress); },
        [this](const ArticleRun& run) { EndArticleRun(run); });
    connect(start, &QPushButton::clicked, this, [this] { StartArticleRun(); });
    connect(stop_, &QPushButton::clicked, this, [this] { StopArticleRun(); });
    // Esc stops the article's run, or else the batch.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (runner_->Running()) {
            StopArticleRun();
        } else if (BatchRunning()) {
            StopBatch();
        }
    });
    connect(import, &QPushButton::clicked, this, [this] {
        OnImportClicked(Dialogs());
        ShowBatchChoices();
    });
    connect(chooseDir, &QPushButton::clicked, this, [this] { ChooseSaveFolder(); });
    connect(batch, &QPushButton::clicked, this, [this] { StartBatchClicked(); });

    BindKeys(*start);
    // The reading order: the two boxes side by side, the controls below them from left to
    // right and from top to bottom, the check data last.
    setTabOrder(article_, rewritten_);
    setTabOrder(rewritten_, passCount_);
    setTabOrder(passCount_, start);
    setTabOrder(start, stop_);
    setTabOrder(stop_, stopBatch_);
    setTabOrder(stopBatch_, showFailed_);
    setTabOrder(showFailed_, import);
    setTabOrder(import, chooseDir);
    setTabOrder(chooseDir, batch);
    setTabOrder(batch, checkData_);
    // A batch takes its list of files when it starts: files dropped while it runs are the
    // list of the next one.
    AcceptFileDrops(*page, [this] { ShowBatchChoices(); });
}

void MainWindow::BindKeys(QPushButton& start) {
    for (QPlainTextEdit* box : {article_, rewritten_, checkData_}) BindMultiLineBoxKeys(*box);
    BindLineBoxKeys(*passCount_);
    for (QPushButton* button : start.parentWidget()->findChildren<QPushButton*>()) {
        BindButtonKeys(*button);
    }
    BindSubmitKeys(*article_, [&start] {
        if (start.isEnabled()) start.click();
    });
}

void MainWindow::BuildUsagePage(DesignTabWidget& tabs) {
    QWidget* page = tabs.AddPage(QStringLiteral("使用说明"));

    // The usage text and the label below it have just the room of the design's line pitch,
    // about one character height (see app/line_pitch.h).
    auto* usage = SetUpMultiLineBox(new PitchedTextEdit(kUsageLinePitch, page),
                                    QStringLiteral("编辑框1"), ScrollBar::None);
    usage->setFont(FontOf(15, QFont::Bold));
    SetColours(*usage, QColor(255, 80, 128), Qt::white);
    HideSelectionWithoutFocus(*usage);
    WriteBox(*usage, UsageText());
    BindMultiLineBoxKeys(*usage);
    tabs.Place(usage, {8, 40, 848, 144}, kAcross);

    QLabel* about = SetUpLabel(
        new PitchedLabel(
            QStringLiteral(
                "澄翼原创文章生成网是全网独家最好的原创内容生成工具，为SEO优化者免费提供高质量原创"
                "内容生成服务，快速提升搜索引擎收录和关键词排名，SEO网站优化首选的站长工具，100%"
                "原创内容生成而并非伪原创（非近义词）处理，相关性原创文章一键生成，让天下再也没有难"
                "写的原创文章！"),
            kAboutLinePitch, page),
        QStringLiteral("标签1"));
    about->setFont(FontOf(21, QFont::Normal));
    tabs.Place(about, {8, 192, 840, 88}, kAcross);

    // The picture at its natural size from the top-left corner; the box cuts off the rest.
    auto* picture = new QLabel(page);
    picture->setObjectName(QStringLiteral("图片框1"));
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setFrameShape(QFrame::NoFrame);
    picture->setPixmap(QPixmap(QStringLiteral(":/chengyi/report_sample.jpg")));
    tabs.Place(picture, {64, 282, 704, 326}, kFill);
}

void MainWindow::BuildLinksPage(DesignTabWidget& tabs) {
    QWidget* page = tabs.AddPage(QStringLiteral("友情链接"));

    QLabel* invitation = MakeLabel(page, QStringLiteral("标签6"), ExchangeLinksText());
    invitation->setFont(FontOf(37, QFont::Normal));
    tabs.Place(invitation, {144, 36, 600, 32}, kCentred);

    QWidget* browser =
        options_.makeBrowser(QUrl(options_.siteOrigin + QStringLiteral("/gg/you.html")), page);
    browser->setObjectName(QStringLiteral("超文本浏览框2"));
    tabs.Place(browser, {0, 72, 864, 544}, kFill);
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (isVisible()) FitFrame();
            if (event->type() == QEvent::Resize) FitTabs();
            break;
        default:
            break;
    }
    return handled;
}

void MainWindow::FitFrame() {
    const QRect outer = frameGeometry();
    const QRect client = geometry();
    const QMargins frame(client.left() - outer.left(), client.top() - outer.top(),
                         outer.right() - client.right(), outer.bottom() - client.bottom());
    if (frame == fittedFrame_) return;
    fittedFrame_ = frame;
    const auto inner = [&frame](const QSize& size) { return size.shrunkBy(frame); };
    setMinimumSize(inner(kMinimumOuterSize));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        resize(inner(OpeningSize(screen->availableGeometry())));
        move(CentredTopLeft(screen->availableGeometry()));
    } else {
        resize(inner(kOuterSize));
    }
    FitTabs();
}

void MainWindow::FitTabs() {
    if (tabs_ == nullptr) return;
    // The client area of the design's outer size holds the tab control at its design size;
    // what the window has more or less, the tab control has too.
    const QMargins frame = fittedFrame_.left() < 0 ? QMargins() : fittedFrame_;
    const QSize designClient = kOuterSize.shrunkBy(frame);
    tabs_->setGeometry({QPoint(0, 0), DesignTabWidget::kDesignSize + (size() - designClient)});
}

BrowserDesktop& MainWindow::Desktop() {
    if (options_.desktop) return *options_.desktop;
    if (!ownDesktop_) ownDesktop_ = std::make_unique<QtBrowserDesktop>(this);
    return *ownDesktop_;
}

BatchDialogs& MainWindow::Dialogs() {
    if (options_.dialogs) return *options_.dialogs;
    if (!ownDialogs_) ownDialogs_ = std::make_unique<QtBatchDialogs>(this, SettingsFilePath());
    return *ownDialogs_;
}

void MainWindow::StartArticleRun() {
    if (runner_->Running()) return;
    // Every pass is a paid request: a count beyond the command line's bound starts nothing,
    // and a large one is asked about first.
    const int passes = TextToInt(PassCount());
    switch (CheckPassCount(passes)) {
        case PassCountVerdict::Refuse:
            ShowArticleStatus(QString::fromStdString(TooManyPassesText()));
            return;
        case PassCountVerdict::Ask:
            if (Choose(ManyPassesQuestion(passes), ManyPassesAnswerTexts(passes),
                       static_cast<int>(kManyPassesDefault)) !=
                static_cast<int>(ManyPassesAnswer::Send)) {
                ShowArticleStatus(QString::fromStdString(ArticleNotStartedText()));
                return;
            }
            break;
        case PassCountVerdict::Start:
            break;
    }
    // 编辑框3 is emptied at the click, as one undo step.
    QTextDocument& document = *rewritten_->document();
    const int undoSteps = document.availableUndoSteps();
    SetRewritten(Text());
    clearedRevision_ = document.availableUndoSteps() > undoSteps ? document.revision() : -1;
    // The check data of the run before would read as this run's.
    SetCheckData(Text());
    const Text passCount = PassCount();
    // The box's own text: characters that GBK lacks go to the service too.
    runner_->Start(article_->toPlainText(), passCount, options_.serviceUrl);
    // A disabled button cannot keep the focus: the stop button, shown in its stead, takes it
    // rather than whatever control follows in the tab order.
    const bool hadFocus = start_->hasFocus();
    stop_->setEnabled(true);
    stop_->show();
    if (hadFocus) stop_->setFocus(Qt::OtherFocusReason);
    start_->setEnabled(false);
    ShowArticleStatus(QString::fromStdString(ArticleStartText()));
}

void MainWindow::StopArticleRun() {
    if (!runner_->Running()) return;
    runner_->Stop();
    // The focus that the disabled stop button gives up goes back to the start button at the end.
    articleFocusBack_ = articleFocusBack_ || stop_->hasFocus();
    stop_->setEnabled(false);
    ShowArticleStatus(QString::fromStdString(ArticleStoppingText()));
}

void MainWindow::ShowArticleProgress(const ArticleProgress& progress) {
    if (progress.ended || !stop_->isEnabled()) return;
    ShowArticleStatus(QString::fromStdString(ArticleProgressText(progress)));
}

void MainWindow::EndArticleRun(const ArticleRun& run) {
    // Every character of the reply, those that GBK lacks too.
    ReplaceBoxText(*checkData_, CheckDataForBox(run.result));
    // Joined with the emptying at the click while the box is as the click left it.
    const bool join =
        clearedRevision_ >= 0 && rewritten_->document()->revision() == clearedRevision_;
    ReplaceBoxText(*rewritten_, RewrittenForBox(run.result), join);
    clearedRevision_ = -1;

    ShowArticleStatus(QString::fromStdString(ArticleEndText(run)));
    const bool focusBack = articleFocusBack_ || stop_->hasFocus();
    articleFocusBack_ = false;
    start_->setEnabled(true);
    if (focusBack) start_->setFocus(Qt::OtherFocusReason);
    stop_->hide();
    if (run.passes > 1) RequestAttention();
}

void MainWindow::ShowArticleStatus(const QString& text) {
    articleStatus_->setText(text);
    articleStatus_->setToolTip(text);
}

UploadPool& MainWindow::Pool() {
    if (options_.pool) return *options_.pool;
    if (!ownPool_) ownPool_ = std::make_unique<UploadPool>(WindowPoolPolicy(options_.serviceUrl));
    return *ownPool_;
}

void MainWindow::StartBatchClicked() { TakeBatchStart(OnBatchClicked(Dialogs(), Pool())); }

void MainWindow::RetryFiles(std::vector<NativePath> files) {
    TakeBatchStart(StartBatchOf(std::move(files), Dialogs(), Pool()));
}

void MainWindow::TakeBatchStart(BatchStart start) {
    switch (start.result) {
        case BatchStart::Result::Started:
            break;
        case BatchStart::Result::NoFiles:
        case BatchStart::Result::Declined:
            ShowBatchStatus(QString::fromStdString(BatchNotStartedText(start.result)));
            return;
        case BatchStart::Result::NoSaveDirectory:
        case BatchStart::Result::Busy:
            return;
    }
    watchedBatch_ = start.batch;
    batchRows_ = RowsOf(std::move(start.jobs));
    watching_ = true;
    // As for the start button: the batch's stop button takes the focus of the batch button.
    const bool hadFocus = batchButton_->hasFocus();
    LayOutBatchRow(true);
    if (hadFocus) stopBatch_->setFocus(Qt::OtherFocusReason);
    batchButton_->setEnabled(false);
    showFailed_->show();
    UpdateBatchStatus();
    batchTimer_->start();
}

bool MainWindow::BatchRunning() const { return watching_; }

void MainWindow::StopBatch() {
    if (!watching_) return;
    Pool().Stop();
    batchFocusBack_ = batchFocusBack_ || stopBatch_->hasFocus();
    stopBatch_->setEnabled(false);
    UpdateBatchStatus();
}

void MainWindow::ChooseSaveFolder() {
    std::vector<NativePath> busy;
    if (watching_) {
        for (const BatchFileRow& row : batchRows_) busy.push_back(row.input);
    }
    OnChooseDirClicked(Dialogs(), busy);
    ShowBatchChoices();
}

void MainWindow::LayOutBatchRow(bool running) {
    auto* tabs = findChild<DesignTabWidget*>();
    if (tabs == nullptr) return;
    tabs->Place(batchChoices_, running ? kChoicesRunningRect : kChoicesRect, kBelowRightGrowing);
    tabs->Place(batchStatus_, running ? kBatchStatusRunningRect : kBatchStatusRect,
                kBelowRightGrowing);
    batchProgress_->setVisible(running);
    stopBatch_->setVisible(running);
    stopBatch_->setEnabled(running);
    ShowBatchChoices();
}

void MainWindow::UpdateBatchStatus() {
    UploadPool& pool = Pool();
    TakeOutcomes(batchRows_, watchedBatch_, pool.TakeOutcomes());
    const PoolCounts counts = pool.Counts();
    if (counts.batch != watchedBatch_) return;
    // The files on their way show where they stand now; the ended ones keep their outcome.
    ShowLiveStates(batchRows_, pool.States());
    const PoolHalt halt = pool.Halt();
    if (halt.kind == PoolHalt::Kind::Refused && !askingAboutRefusals_) {
        // The answer stops or resumes the pool; what follows shows at once (StopBatch) or at
        // the next tick, from counts taken after it.
        AskAboutRefusals(halt);
        return;
    }

    // The counts may tell of a file's end a moment before its outcome is taken: the summary
    // waits until every row has ended, so that the list it offers is whole.
    const bool rowsEnded = AllEnded(batchRows_);
    if (!counts.Over() || !rowsEnded) {
        const QString live = QString::fromStdString(BatchLiveText(counts));
        ShowBatchStatus(live);
        batchProgress_->setMaximum(std::max(counts.total, 1));
        batchProgress_->setValue(counts.Finished());
        batchProgress_->setFormat(QString::fromStdString(BatchProgressText(counts)));
    } else if (watching_) {
        watching_ = false;
        const QString summary = QString::fromStdString(BatchSummaryText(counts));
        ShowBatchStatus(summary);
        batchTimer_->stop();
        const bool focusBack = batchFocusBack_ || stopBatch_->hasFocus();
        batchFocusBack_ = false;
        batchButton_->setEnabled(true);
        if (focusBack) batchButton_->setFocus(Qt::OtherFocusReason);
        LayOutBatchRow(false);
        RequestAttention();
    }
    if (failedDialog_) failedDialog_->SetRows(batchRows_, watching_);
}

int MainWindow::Choose(const std::string& question, const std::vector<std::string>& answers,
                       int defaultAnswer) {
    std::vector<Text> gbkAnswers;
    for (const std::string& text : answers) gbkAnswers.push_back(Utf8ToGbk(text));
    return Dialogs().Choose(Utf8ToGbk(question), MessageCaption, gbkAnswers, defaultAnswer);
}

void MainWindow::AskAboutRefusals(const PoolHalt& halt) {
    askingAboutRefusals_ = true;
    const int answer =
        Choose(RefusalQuestion(halt), RefusalAnswerTexts(), static_cast<int>(kRefusalDefault));
    askingAboutRefusals_ = false;
    if (answer == static_cast<int>(RefusalAnswer::GoOn)) {
        Pool().Resume();
    } else {
        StopBatch();
    }
}

void MainWindow::ShowBatchStatus(const QString& text) {
    batchStatus_->setText(text);
    batchStatus_->setToolTip(text);
}

void MainWindow::RequestAttention() {
    if (isActiveWindow()) return;
    if (options_.requestAttention) {
        options_.requestAttention();
    } else {
        QApplication::alert(this);
    }
}

void MainWindow::ShowBatchChoices() {
    const std::size_t count = ImportedFileCount();
    const NativePath folder = SaveDirectory();
    if (folder.empty()) {
        batchChoices_->setText(QString::fromStdString(BatchChoicesText(count, false)));
        batchChoices_->setToolTip(QString());
        return;
    }
    const QString prefix = QString::fromStdString(BatchChoicesText(count, true));
    const QString path = QFile::decodeName(folder.c_str());
    const QFontMetrics metrics(batchChoices_->font());
    const int room = batchChoices_->contentsRect().width() - metrics.horizontalAdvance(prefix);
    batchChoices_->setText(prefix + metrics.elidedText(path, Qt::ElideMiddle, room));
    batchChoices_->setToolTip(path);
}

void MainWindow::ShowFailedFiles() {
    if (failedDialog_) failedDialog_->close();
    auto* dialog = new FailedFilesDialog(
        [this](std::vector<NativePath> files) { RetryFiles(std::move(files)); },
        [this] {
            const NativePath folder = SaveDirectory();
            if (folder.empty()) return;
            if (options_.openFolder) {
                options_.openFolder(folder);
            } else {
                QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(folder.c_str())));
            }
        },
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->SetRows(batchRows_, watching_);
    failedDialog_ = dialog;
    dialog->show();
}

Text MainWindow::Article() { return ReadBox(*article_); }

Text MainWindow::PassCount() { return ReadBox(*passCount_); }

// The run's writes are undo steps of the boxes, so that Ctrl+Z brings back what they replaced.
void MainWindow::SetRewritten(const Text& text) { ReplaceBoxText(*rewritten_, text); }

void MainWindow::SetCheckData(const Text& text) { ReplaceBoxText(*checkData_, text); }

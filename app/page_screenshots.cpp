// Shows the program's window as the program does, waits until both browser boxes have loaded
// their pages (or 20 seconds have passed), and saves a screenshot of each of the four pages
// into the folder given as the first argument, printing their paths. Then, on the working
// page, it runs three passes of an article and a batch of files against the program's
// service and saves the page during and after each: the service should answer slowly
// (scripts/run starts the stand-in with a delay) so that "during" shows a run under way. It
// prints the longest time an event waited while the article's passes ran. An optional second
// argument, "http://host:port", points the window's service and browser boxes there instead
// of the product's server. For a machine without a display, where it runs on a virtual one.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/exit_routines.h"
#include "app/qt_dialogs.h"
#include "app/start_up.h"

namespace {

QString outputFolder;
const auto started = std::chrono::steady_clock::now();

long MillisecondsSinceStart() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count());
}

// The batch's dialogs, answered with files and a folder made beside the screenshots.
class PreparedDialogs : public BatchDialogs {
public:
    NativePath folder;
    std::vector<NativePath> files;

    NativePath ChooseFolder(const Text&) override { return folder; }
    std::vector<NativePath> ChooseFiles(const Text&, const NativePath&) override { return files; }
    void ShowMessage(const Text&, const Text&) override {}
    bool Ask(const Text&, const Text&) override { return false; }
    // Outputs that are there already are made again (the second batch is stopped part-way).
    int Choose(const Text&, const Text&, const std::vector<Text>& answers, int) override {
        return answers.size() == 3 ? 1 : 0;
    }
};

PreparedDialogs dialogs;

// Lets the window paint (and a web view's compositor deliver its frame) for `milliseconds`.
void Settle(int milliseconds) {
    QEventLoop settle;
    QTimer::singleShot(milliseconds, &settle, &QEventLoop::quit);
    settle.exec();
}

void Save(MainWindow& window, const QString& name, const QString& what) {
    const QString path = QDir(outputFolder).filePath(name);
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    if (shot.save(path)) {
        std::printf("%s  %s\n", qPrintable(path), qPrintable(what));
    } else {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    }
    std::fflush(stdout);
}

// Waits, with the event loop running, until `done` holds or `milliseconds` have passed.
void WaitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds) Settle(50);
}

// Measures how late a timer that should fire every 10 ms fires: the longest time an event
// waited for the window's thread.
class LatencyProbe {
public:
    LatencyProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longest_ = std::max(longest_, now - last_ - 10'000'000);
            last_ = now;
        });
    }
    void Start() {
        clock_.start();
        last_ = 0;
        timer_.start(10);
    }
    void Stop() { timer_.stop(); }
    double LongestMilliseconds() const { return static_cast<double>(longest_) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

void RunWorkingPage(MainWindow& window) {
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("选择夹1"));
    tabs->setCurrentIndex(1);
    auto* start = window.findChild<QPushButton*>(QStringLiteral("按钮1"));
    window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框2"))
        ->setPlainText(QStringLiteral(
            "网站内容需要经常更新。搜索引擎喜欢原创的文章。\n每天写几篇文章并不容易。"));
    window.findChild<QLineEdit*>(QStringLiteral("编辑框5"))->setText(QStringLiteral("3"));
    Settle(300);

    // The probe pauses while a screenshot is taken: grabbing is this tool's work, not the
    // window's.
    LatencyProbe probe;
    QElapsedTimer run;
    run.start();
    probe.Start();
    start->click();
    Settle(4000);  // into the second pass
    probe.Stop();
    Save(window, QStringLiteral("page-1-article-during.png"), QStringLiteral("单篇处理中"));
    const double beforeShot = probe.LongestMilliseconds();
    LatencyProbe rest;
    rest.Start();
    WaitFor([start] { return start->isEnabled(); }, 60000);
    rest.Stop();
    Settle(300);
    Save(window, QStringLiteral("page-1-article-after.png"), QStringLiteral("单篇处理完成"));
    std::printf("3-pass run: %.1f s; longest wait of an event during it: %.1f ms\n",
                static_cast<double>(run.elapsed()) / 1000.0,
                std::max(beforeShot, rest.LongestMilliseconds()));

    auto* status = window.findChild<QLabel*>(QStringLiteral("标签9"));
    for (const char* name : {"按钮2", "按钮4", "按钮3"}) {
        window.findChild<QPushButton*>(QString::fromUtf8(name))->click();
    }
    Settle(1500);
    Save(window, QStringLiteral("page-1-batch-during.png"), QStringLiteral("批量处理中"));
    WaitFor([status] { return status->text().startsWith(QStringLiteral("批量完成")); }, 60000);
    Settle(300);
    Save(window, QStringLiteral("page-1-batch-after.png"), QStringLiteral("批量处理完成"));

    // The same batch again, stopped while its uploads wait for the service, and its list.
    window.findChild<QPushButton*>(QStringLiteral("按钮3"))->click();
    Settle(1000);
    window.findChild<QPushButton*>(QStringLiteral("按钮7"))->click();
    WaitFor([status] { return status->text().startsWith(QStringLiteral("已停止")); }, 10000);
    Settle(300);
    Save(window, QStringLiteral("page-1-batch-stopped.png"), QStringLiteral("批量已停止"));
    window.findChild<QPushButton*>(QStringLiteral("按钮6"))->click();
    Settle(500);
    if (auto* list = window.findChild<QDialog*>(QStringLiteral("FailedFilesDialog"))) {
        const QString path = QDir(outputFolder).filePath(QStringLiteral("batch-files.png"));
        if (list->grab().save(path)) {
            std::printf("%s  %s\n", qPrintable(path), "批量处理的文件");
        }
        list->close();
    }
}

// Saves what the screen shows of the window with each page in front, runs the working page,
// then closes the window.
void SaveScreenshots(MainWindow& window) {
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("选择夹1"));
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        Settle(700);
        Save(window, QStringLiteral("page-%1.png").arg(page), tabs->tabText(page));
    }
    RunWorkingPage(window);
    window.close();
}

// Input files for the batch: twelve articles, one of whose names ("bad-") the stand-in of
// scripts/run refuses, and an empty output folder.
void PrepareBatch() {
    const QDir folder(outputFolder);
    const QString in = folder.filePath(QStringLiteral("batch-in"));
    const QString out = folder.filePath(QStringLiteral("batch-out"));
    QDir(in).removeRecursively();
    QDir(out).removeRecursively();
    QDir().mkpath(in);
    QDir().mkpath(out);
    for (int i = 1; i <= 12; ++i) {
        const QString name =
            i == 7 ? QStringLiteral("bad-%1.txt").arg(i) : QStringLiteral("文章%1.txt").arg(i);
        const std::string path = QFile::encodeName(QDir(in).filePath(name)).toStdString();
        std::ofstream(path) << "第 " << i << " 篇文章。网站内容需要经常更新。";
        dialogs.files.push_back(path);
    }
    dialogs.folder = QFile::encodeName(out).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <folder for the screenshots> [http://host:port]\n",
                     argv[0]);
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputFolder);
    PrepareBatch();
    WindowOptions options;
    options.dialogs = &dialogs;
    if (argc == 3) {
        options.serviceUrl = std::string(argv[2]) + "/api.php";
        options.siteOrigin = QString::fromLocal8Bit(argv[2]);
    }
    const int status = StartUpWith(options, [](MainWindow& window) {
        const QList<QWebEngineView*> views = window.findChildren<QWebEngineView*>();
        auto pending = std::make_shared<int>(static_cast<int>(views.size()));
        if (auto* home = window.findChild<QWebEngineView*>(QStringLiteral("超文本浏览框1"))) {
            QObject::connect(home, &QWebEngineView::loadFinished, &window, [](bool ok) {
                std::printf("window shown, home page %s %ld ms after start\n",
                            ok ? "loaded" : "failed", MillisecondsSinceStart());
            });
        }
        for (QWebEngineView* view : views) {
            QObject::connect(view, &QWebEngineView::loadFinished, &window,
                             [pending, &window](bool) {
                                 if (--*pending == 0) SaveScreenshots(window);
                             });
        }
        QTimer::singleShot(20000, &window, [pending, &window] {
            if (*pending > 0) {
                *pending = -1;
                SaveScreenshots(window);
            }
        });
    });
    EndProgram(status);
}

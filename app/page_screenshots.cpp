// Shows the program's window as the program does, waits until both browser boxes have loaded
// their pages (or 20 seconds have passed), and saves a screenshot of each of the four pages
// into the folder given as the only argument, printing their paths. For a machine without a
// display, where it runs on a virtual one; the program itself takes no command line.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <memory>

#include "app/exit_routines.h"
#include "app/start_up.h"

namespace {

QString outputFolder;
const auto started = std::chrono::steady_clock::now();

long MillisecondsSinceStart() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - started)
                                 .count());
}

// Saves what the screen shows of the window with each page in front, then closes it.
void SaveScreenshots(MainWindow& window) {
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("选择夹1"));
    const QDir folder(outputFolder);
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        // Let the page paint, and a web view's compositor deliver its frame.
        QEventLoop settle;
        QTimer::singleShot(700, &settle, &QEventLoop::quit);
        settle.exec();
        const QString path = folder.filePath(QStringLiteral("page-%1.png").arg(page));
        const QPixmap shot = window.screen()->grabWindow(window.winId());
        if (shot.save(path)) {
            std::printf("%s  %s\n", qPrintable(path), qPrintable(tabs->tabText(page)));
        } else {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        }
    }
    std::fflush(stdout);
    window.close();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the screenshots>\n", argv[0]);
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputFolder);
    const int status = StartUpWith({}, [](MainWindow& window) {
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

// A child process for shutdown_test: the program's own start and end around a window whose
// batch goes to the service at argv[1], with argv[2] as save directory and argv[3...] as the
// imported files; or, with argv[2] "--article", whose start button runs three passes there.
// Once the batch or run has started it prints "started"; a line on standard input closes the
// window, as the user's click on the close button would. With argv[2] "--dialog" and argv[3]
// "question", "files" or "failed", it opens the window's own question with answers of its own
// (as the batch asks about existing outputs), its file dialog, or the list of a batch's files
// and prints "open" once it shows, for a signal to end the program meanwhile.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>
#include <cstdio>
#include <string>

#include "app/exit_routines.h"
#include "app/start_up.h"
#include "base/open_files.h"
#include "window_fixture.h"

namespace {

// Prints "open" once a dialog shows, from inside the dialog's own event loop.
void SayWhenADialogShows() {
    QTimer::singleShot(10, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget) && widget->isVisible()) {
                std::printf("open\n");
                std::fflush(stdout);
                return;
            }
        }
        SayWhenADialogShows();
    });
}

// Opens the dialog named `kind` over `window`, as the window's buttons open it.
void OpenDialog(MainWindow& window, const std::string& kind) {
    QTimer::singleShot(0, &window, [&window, kind] {
        SayWhenADialogShows();
        QtBatchDialogs dialogs(&window, QString());
        if (kind == "question") {
            const int answer = dialogs.Choose("?", "caption", {"a", "b", "c"}, 0);
            std::printf("answered %d\n", answer);
        } else if (kind == "files") {
            dialogs.ChooseFiles("files", "/");
        } else {
            window.findChild<QPushButton*>(QStringLiteral("按钮6"))->click();
        }
        std::fflush(stdout);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    base::RaiseOpenFileLimit();
    app_test::ScriptedDialogs dialogs;
    dialogs.folder = argv[2];
    for (int i = 3; i < argc; ++i) dialogs.files.emplace_back(argv[i]);
    const WindowOptions options = app_test::TestWindowOptions(argv[1], app_test::kNoSite, &dialogs);

    const bool article = std::string(argv[2]) == "--article";
    const std::string dialog = std::string(argv[2]) == "--dialog" && argc > 3 ? argv[3] : "";
    const int status = StartUpWith(options, [article, dialog](MainWindow& window) {
        if (!dialog.empty()) {
            OpenDialog(window, dialog);
            return;
        }
        if (article) {
            window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框2"))
                ->setPlainText(QStringLiteral("An article."));
            window.findChild<QLineEdit*>(QStringLiteral("编辑框5"))->setText(QStringLiteral("3"));
            window.findChild<QPushButton*>(QStringLiteral("按钮1"))->click();
        } else {
            for (const char* name : {"按钮2", "按钮4", "按钮3"}) {
                window.findChild<QPushButton*>(QString::fromUtf8(name))->click();
            }
        }
        std::printf("started\n");
        std::fflush(stdout);
        auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &window);
        QObject::connect(input, &QSocketNotifier::activated, &window, [&window] {
            char line[16];
            (void)!read(STDIN_FILENO, line, sizeof line);
            window.close();
        });
    });
    EndProgram(status);
}

#include "app/start_up.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>

#include "app/end_signals.h"
#include "app/exit_routines.h"
#include "app/status_texts.h"
#include "app/translations.h"
#include "app/window_texts.h"
#include "base/no_destructor.h"
#include "generation/batch.h"
#include "generation/local_service.h"
#include "generation/output_file.h"
#include "generation/shared_state.h"

namespace {

// The toolkit is given the program's name and nothing else: main has answered "--help" and
// "--version", and the window takes no argument.
char programName[] = "chengyi";
char* arguments[] = {programName, nullptr};
int argumentCount = 1;

}  // namespace

int StartSubroutine() { return 0; }

int StartUp() { return StartUpWith({}, {}); }

int StartUpWith(const WindowOptions& options, const std::function<void(MainWindow&)>& shown) {
    // Before the toolkit starts its threads: a build for a server on this machine starts its
    // stand-in when nothing answers there; a window pointed elsewhere starts nothing. Nor does
    // one given a site of its own (the screenshot and test programs): its caller runs the
    // service, also at the built-in URL, as bench/app_figures.sh does for close_during_batch.
    WindowOptions windowOptions = options;
    if (options.siteOrigin.isEmpty()) {
        windowOptions.startStatus =
            QString::fromStdString(LocalServiceText(StartBuiltInService(options.serviceUrl)));
    }
    // Chromium refuses to run as root with its sandbox on; the program runs either way.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argumentCount, arguments);
    // The desktop entry's name ties the window to it (and to its icon) in the task bar.
    QGuiApplication::setDesktopFileName(QStringLiteral("chengyi"));
    QApplication::setWindowIcon(ProgramIcon());
    InstallQtTranslations(QLocale::system());

    InitGlobals();
    RegisterExitRoutine(ReleaseGlobals);
    // After ReleaseGlobals no output takes its name: what a writer linked and did not rename
    // goes, so that no hidden file is left behind.
    RegisterExitRoutine(RemovePendingOutputs);
    RegisterExitRoutine(StopBuiltInService);
    StartSubroutine();

    // The batches' pool lives as long as the process: closing the window ends the program
    // without waiting for uploads under way.
    static base::NoDestructor<UploadPool> pool(WindowPoolPolicy(options.serviceUrl));
    if (windowOptions.pool == nullptr) windowOptions.pool = pool.get();
    {
        MainWindow window(windowOptions);
        // A logout, a shutdown or kill ends the window as closing it does.
        EndOnSignals(window, [&window] { CloseWithDialogs(window); });
        window.show();
        if (shown) shown(window);
        // Returns once the window has been closed, the last window of the program.
        QApplication::exec();
    }
    return 0;
}

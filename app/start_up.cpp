#include "app/start_up.h"

#include <unistd.h>

#include <QApplication>

#include "app/exit_routines.h"
#include "generation/shared_state.h"

namespace {

// The toolkit is given the program's name and nothing else: the program takes no command line.
char programName[] = "chengyi";
char* arguments[] = {programName, nullptr};
int argumentCount = 1;

}  // namespace

int StartSubroutine() { return 0; }

int StartUp() { return StartUpWith({}, {}); }

int StartUpWith(const WindowOptions& options, const std::function<void(MainWindow&)>& shown) {
    // Chromium refuses to run as root with its sandbox on; the program runs either way.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argumentCount, arguments);

    InitGlobals();
    RegisterExitRoutine(ReleaseGlobals);
    StartSubroutine();

    {
        MainWindow window(options);
        window.show();
        if (shown) shown(window);
        // Returns once the window has been closed, the last window of the program.
        QApplication::exec();
    }
    return 0;
}

// A child process for accessibility_test: the program's window, as the program starts it, with
// a service that answers nothing (a run fails at once) and an import dialog answered with two
// files. It runs until it is ended by a signal.
#include "app/exit_routines.h"
#include "app/start_up.h"
#include "window_fixture.h"

int main() {
    app_test::ScriptedDialogs dialogs;
    dialogs.files = {"/nonexistent/a.txt", "/nonexistent/b.txt"};
    EndProgram(StartUpWith(app_test::TestWindowOptions("", app_test::kNoSite, &dialogs), {}));
}

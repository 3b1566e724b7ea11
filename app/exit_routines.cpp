/*
 * Holds a process-wide list of routines, each registered once. They run in registration order, and
 * EndProgram then ends the process without static destructors.
 */
#include "app/exit_routines.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Registered and run on the window's thread only.
std::vector<ExitRoutine>& Routines() {
    static std::vector<ExitRoutine> routines;
    return routines;
}

}  // namespace

void RegisterExitRoutine(ExitRoutine routine) {
    std::vector<ExitRoutine>& routines = Routines();
    if (std::find(routines.begin(), routines.end(), routine) == routines.end()) {
        routines.push_back(routine);
    }
}

void RunExitRoutines() {
    std::vector<ExitRoutine> routines;
    // The list is emptied before the routines run, so a later call does not run them twice.
    routines.swap(Routines());
    for (ExitRoutine routine : routines) routine();
}

void EndProgram(int status) {
    RunExitRoutines();
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips stdio flushing, which is why the streams are flushed above.
    _exit(status);
}

// The program's start and run: the toolkit, the shared state, the window and its message loop.
#pragma once

#include <functional>

#include "app/main_window.h"

// Always 0; the program has nothing to prepare beyond what StartUp does.
int StartSubroutine();

// The program's run, in this order: the toolkit's own initialisation, the empty shared state,
// ReleaseGlobals registered as an exit routine (then the removal of outputs that never took
// their names, and the stop of a stand-in it started), StartSubroutine, the main window created
// and shown, the message loop until the window has been closed (or SIGTERM, SIGINT or SIGHUP
// closed it). Returns 0.
int StartUp();

// StartUp with a window made from `options`; `shown`, when set, is called with the window
// once it is shown, for a test to drive it.
int StartUpWith(const WindowOptions& options, const std::function<void(MainWindow&)>& shown);

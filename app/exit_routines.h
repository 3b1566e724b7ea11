// The routines that run once the program's window has closed, and the end of the process.
#pragma once

// A routine that takes and returns nothing.
using ExitRoutine = void (*)();

// Adds `routine` to the end of the list; a routine already in the list is not added again.
void RegisterExitRoutine(ExitRoutine routine);

// Runs the registered routines in the order of registration, each once, and empties the list.
void RunExitRoutines();

// Runs the exit routines, flushes standard output and error and ends the process with
// `status`. Static objects are not destroyed and running threads are not joined: a batch
// worker still inside an exchange must not find the libraries' state torn down under it.
[[noreturn]] void EndProgram(int status);

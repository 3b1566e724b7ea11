// The two commands of chengyi-cli, and the whole program over its arguments.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "cli/options.h"

// Where a command writes, and how.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool terminal = false;               // `out` is a terminal: draw a progress bar
    Encoding encoding = Encoding::Utf8;  // what the terminal and the locale read
};

// Parses `arguments` (the program's name left out) and runs the command; returns the exit
// status. `interrupt` stops a batch in order once it reads true.
int RunCli(const std::vector<std::string>& arguments, Console& console,
           const std::atomic<bool>& interrupt);

// The exit status of a batch that stopped early because the service refused file after file
// or could not be reached.
inline constexpr int kServiceStoppedStatus = 3;

// The batch: 0 when every file was written (or skipped), 1 when some failed, 2 for a usage
// error (a missing input or folder, shared file names, an output folder holding inputs
// without --in-place), 3 when the service refused or was down, 130 when interrupted.
int RunBatchCommand(const BatchOptions& options, Console& console,
                    const std::atomic<bool>& interrupt);

// The single article: 0 when the last pass brought a rewrite, 1 when a pass failed or an output
// could not be written, 2 when the article cannot be read.
int RunRewriteCommand(const RewriteOptions& options, Console& console);

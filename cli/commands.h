// The two commands of chengyi-cli, and the whole program over its arguments.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/options.h"

// Where a command writes, and how. Standard output carries only what was asked for (the
// rewrite, a report on "-"); standard error carries what people read.
struct Console {
    std::ostream& out;
    std::ostream& err;
    bool outTerminal = false;            // `out` is a terminal: text is shown, not stored
    bool errTerminal = false;            // `err` is a terminal: progress drawn in place
    Encoding encoding = Encoding::Utf8;  // what the terminal and the locale read
    Language language = Language::English;
    bool color = false;  // `err` may be coloured
};

// Parses `arguments` (the program's name left out) and runs the command; returns the exit
// status. `interrupt` stops a command in order once it reads true.
int RunCli(const std::vector<std::string>& arguments, Console& console,
           const std::atomic<bool>& interrupt);

// Runs a parsed command line: its command, or its exit status when parsing ended it (help,
// version, a usage error).
int RunCommand(const CommandLine& command, Console& console, const std::atomic<bool>& interrupt);

// The exit status of a batch that stopped early because the service refused file after file
// or could not be reached.
inline constexpr int kServiceStoppedStatus = 3;

// The batch: 0 when every file was written (or skipped), 1 when some failed, 2 for a usage
// error or a check before sending that failed (nothing is sent then), 3 when the service refused
// file after file or was down, 128 + the signal's number when a signal stopped it.
int RunBatchCommand(const BatchOptions& options, Console& console,
                    const std::atomic<bool>& interrupt);

// The single article: 0 when the last pass brought a rewrite, 1 when a pass failed or an output
// could not be written, 2 when the article cannot be read, is no text or an output cannot go
// where it is asked to (nothing is sent then), 128 + the signal's number when stopped.
int RunRewriteCommand(const RewriteOptions& options, Console& console,
                      const std::atomic<bool>& interrupt);

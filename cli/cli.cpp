/*
 * Parses the arguments and dispatches the chosen command to its runner.
 */
#include "cli/commands.h"

int RunCli(const std::vector<std::string>& arguments, Console& console,
           const std::atomic<bool>& interrupt) {
    return RunCommand(ParseCommandLine(arguments, console.language, console.out, console.err),
                      console, interrupt);
}

int RunCommand(const CommandLine& command, Console& console, const std::atomic<bool>& interrupt) {
    switch (command.kind) {
        case CommandLine::Kind::Rewrite:
            return RunRewriteCommand(command.rewrite, console, interrupt);
        case CommandLine::Kind::Batch:
            return RunBatchCommand(command.batch, console, interrupt);
        // Parsing already finished (help, version or a usage error), so the parser's exit status
        // is returned.
        case CommandLine::Kind::Done:
            break;
    }
    return command.exitStatus;
}

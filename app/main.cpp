// The program: "--help" and "--version" answer on the terminal without a window; otherwise
// everything happens in StartUp and the process ends right after it.
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/exit_routines.h"
#include "app/start_up.h"
#include "base/open_files.h"

int main(int argc, char** argv) {
    switch (ReadCommandLine(argc, argv)) {
        case CommandLineRequest::PrintHelp:
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        case CommandLineRequest::PrintVersion:
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        case CommandLineRequest::OpenWindow:
            break;
    }
    // Every upload in flight holds a socket; a batch keeps within whatever limit there is.
    base::RaiseOpenFileLimit();
    EndProgram(StartUp());
}

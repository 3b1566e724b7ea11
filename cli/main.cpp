// chengyi-cli: the single-article and batch workflows for scripts. See --help.
#include <unistd.h>

#include <clocale>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "generation/local_service.h"

int main(int argc, char** argv) {
    // The character set of the locale decides the default encoding of articles and of what
    // the terminal shows; numbers keep the C locale's format.
    std::setlocale(LC_CTYPE, "");
    InstallInterruptHandlers();
    std::ios::sync_with_stdio(false);
    Console console{std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, LocaleEncoding()};
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A command for the built-in service of a build for this machine starts its stand-in there
    // when nothing answers; --service to another one, --help, --version and usage errors start
    // nothing.
    std::ostringstream unused;
    const CommandLine planned = ParseCommandLine(arguments, console.encoding, unused, unused);
    const LocalServiceStart local =
        StartBuiltInService(planned.kind == CommandLine::Kind::Batch     ? planned.batch.service
                            : planned.kind == CommandLine::Kind::Rewrite ? planned.rewrite.service
                                                                         : Text());
    if (local.state == LocalServiceStart::State::Failed) {
        std::cerr << "chengyi-cli: the local stand-in did not start: " << local.problem << "\n";
    }
    const int status = RunCli(arguments, console, InterruptFlag());
    std::cout.flush();
    return status;
}

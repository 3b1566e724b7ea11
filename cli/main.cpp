// chengyi-cli: the single-article and batch workflows for scripts. See --help.
#include <unistd.h>

#include <clocale>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/console_text.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "generation/local_service.h"

int main(int argc, char** argv) {
    // The character set of the locale decides what the terminal is written in, and the
    // locale's name the language of messages; numbers keep the C locale's format.
    std::setlocale(LC_CTYPE, "");
    InstallInterruptHandlers();
    std::ios::sync_with_stdio(false);
    const bool errTerminal = ::isatty(STDERR_FILENO) == 1;
    Console console{std::cout,
                    std::cerr,
                    ::isatty(STDOUT_FILENO) == 1,
                    errTerminal,
                    LocaleEncoding(),
                    EnvironmentLanguage(),
                    ColorWanted(errTerminal)};
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A command for the built-in service of a build for this machine starts its stand-in there
    // when nothing answers; --service to another one, --help, --version and usage errors start
    // nothing.
    std::ostringstream unused;
    const CommandLine planned = ParseCommandLine(arguments, console.language, unused, unused);
    const LocalServiceStart local =
        StartBuiltInService(planned.kind == CommandLine::Kind::Batch     ? planned.batch.service
                            : planned.kind == CommandLine::Kind::Rewrite ? planned.rewrite.service
                                                                         : Text());
    if (local.state == LocalServiceStart::State::Failed) {
        std::cerr << "chengyi-cli: "
                  << ForConsole(Say(console.language, Msg::LocalServiceFailed, {local.problem}),
                                console.encoding)
                  << "\n";
    }
    const int status = RunCli(arguments, console, InterruptFlag());
    std::cout.flush();
    return status;
}

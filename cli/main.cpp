// chengyi-cli: the single-article and batch workflows for scripts. See --help.
#include <unistd.h>

#include <clocale>
#include <iostream>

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
    const CommandLine command =
        ParseCommandLine(arguments, console.language, console.out, console.err);
    // A command for the built-in service of a build for this machine starts its stand-in there
    // when nothing answers; --service to another one, --help, --version and usage errors start
    // nothing.
    const LocalServiceStart local =
        StartBuiltInService(command.kind == CommandLine::Kind::Batch     ? command.batch.service
                            : command.kind == CommandLine::Kind::Rewrite ? command.rewrite.service
                                                                         : Text());
    if (local.state == LocalServiceStart::State::Failed) {
        std::cerr << ErrorLine(Say(console.language, Msg::LocalServiceFailed, {local.problem}),
                               console.encoding);
    }
    const int status = RunCommand(command, console, InterruptFlag());
    std::cout.flush();
    return status;
}

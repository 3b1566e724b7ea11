// chengyi-cli: the single-article and batch workflows for scripts. See --help.
#include <unistd.h>

#include <clocale>
#include <iostream>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/progress.h"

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
    const int status = RunCli(arguments, console, InterruptFlag());
    std::cout.flush();
    return status;
}

// chengyi-cli: the single-article and batch workflows for scripts. See --help.
#include <unistd.h>

#include <clocale>
#include <iostream>

#include "cli/commands.h"
#include "cli/interrupt.h"

int main(int argc, char** argv) {
    // The character set of the locale decides the default encoding of articles and of what
    // the terminal shows; numbers keep the C locale's format.
    std::setlocale(LC_CTYPE, "");
    InstallInterruptHandlers();
    std::ios::sync_with_stdio(false);
    Console console{std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, LocaleEncoding()};
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = RunCli(arguments, console, InterruptFlag());
    std::cout.flush();
    return status;
}

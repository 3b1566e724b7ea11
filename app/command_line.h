// The program's command line: a request for its usage or its version, or the window.
#pragma once

#include <string>

// What the command line asks the program to do.
enum class CommandLineRequest { OpenWindow, PrintHelp, PrintVersion };

// The first of "--help" and "--version" among the arguments after the program's name decides;
// every other argument is ignored, as the window takes none.
CommandLineRequest ReadCommandLine(int argc, const char* const* argv);

// "chengyi <version>" and a line break.
std::string VersionText();

// A short usage for the terminal, UTF-8, each line ended by a line break.
std::string HelpText();

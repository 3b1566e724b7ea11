// The command line: "--help" and "--version" answer on the terminal and end the program
// without a window; every other argument is ignored.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;

TEST(CommandLine, TheFirstOfHelpAndVersionDecides) {
    struct Case {
        std::vector<const char*> arguments;  // after the program's name
        CommandLineRequest request;
    };
    const std::vector<Case> cases = {
        {{}, CommandLineRequest::OpenWindow},
        {{"--help"}, CommandLineRequest::PrintHelp},
        {{"--version"}, CommandLineRequest::PrintVersion},
        {{"article.txt", "--version"}, CommandLineRequest::PrintVersion},
        {{"--version", "--help"}, CommandLineRequest::PrintVersion},
        {{"--help", "--version"}, CommandLineRequest::PrintHelp},
        {{"-h", "--verbose", "-version", "help"}, CommandLineRequest::OpenWindow},
        {{"--help=yes"}, CommandLineRequest::OpenWindow},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"chengyi"};
        std::string shown;
        for (const char* argument : c.arguments) {
            argv.push_back(argument);
            shown += std::string(argument) + " ";
        }
        argv.push_back(nullptr);
        EXPECT_EQ(ReadCommandLine(static_cast<int>(argv.size()) - 1, argv.data()), c.request)
            << "chengyi " << shown;
    }
}

// The built program answers without touching a display: the one it is given does not exist,
// so opening a window would end it with an error.
TEST(CommandLine, ProgramPrintsAndEndsWithoutAWindow) {
    struct Case {
        const char* argument;
        std::string firstLine;
    };
    const std::vector<Case> cases = {
        {"--version", VersionText()},
        {"--help", HelpText().substr(0, HelpText().find('\n') + 1)},
    };
    for (const Case& c : cases) {
        test_support::ChildProcess program({CHENGYI_PROGRAM, c.argument},
                                           {"DISPLAY=:99999", "QT_QPA_PLATFORM=xcb"});
        EXPECT_EQ(program.ReadLine(20s), c.firstLine) << c.argument;
        EXPECT_EQ(program.WaitForExit(20s), 0) << c.argument;
    }
    EXPECT_TRUE(VersionText().starts_with("chengyi 1.")) << VersionText();
}

}  // namespace

/*
 * Scans the arguments for "--help" or "--version" and builds the texts printed for them.
 */
#include "app/command_line.h"

#include <cstring>

CommandLineRequest ReadCommandLine(int argc, const char* const* argv) {
    // Only exact matches count ("-h" or "--help=x" do not). A null entry stops the scan before
    // argc is reached.
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) return CommandLineRequest::PrintHelp;
        if (std::strcmp(argv[i], "--version") == 0) return CommandLineRequest::PrintVersion;
    }
    return CommandLineRequest::OpenWindow;
}

std::string VersionText() { return std::string("chengyi ") + CHENGYI_VERSION + "\n"; }

std::string HelpText() {
    return "用法：chengyi [--help | --version]\n"
           "澄翼原创内容生成软件：打开程序窗口，在“原创生成”页处理单篇文章或批量处理文本文件。\n"
           "Usage: chengyi [--help | --version]\n"
           "Opens the Chengyi article generator's window; other arguments are ignored.\n"
           "  --help     print this help and exit\n"
           "  --version  print the version and exit\n";
}

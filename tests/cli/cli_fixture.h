// What the command-line tool's tests share: a temporary folder, whole-file reads and writes,
// and the tool run in the test's own process with its output captured.
#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/options.h"
#include "tests/support/temp_path.h"
#include "tools/standin_server.h"

namespace cli_test {

namespace fs = std::filesystem;

// A fresh temporary folder, removed with all it holds at the end.
class TempFolder {
public:
    const fs::path& Path() const { return folder_.Path(); }
    // Path() / name as a string.
    std::string operator/(const std::string& name) const { return (Path() / name).string(); }

private:
    test_support::TempFolder folder_{"chengyi_cli"};
};

using test_support::ReadFile;
using test_support::WriteFile;

// Names in `folder` that start with "." (the writers' temporary files among them).
std::vector<std::string> HiddenNames(const fs::path& folder);

// The stand-in service in this process, on a free port of 127.0.0.1, with the options (delays,
// faults) that a test sets directly.
class StandIn {
public:
    explicit StandIn(standin::ServerOptions options = {});
    bool Running() const { return port_ > 0; }
    // Its "/api.php" URL.
    std::string Url() const;
    // Stops it now (the destructor does too).
    void Stop() { server_.Stop(); }
    // The most requests to "/api.php" it has worked on at once.
    int Busiest() const { return static_cast<int>(server_.Counts().busiest); }

private:
    standin::StandinServer server_;
    int port_ = -1;
};

// A rule of the stand-in's fault plan.
standin::FaultRule Fault(standin::FaultKind kind, std::string match = "");

// One run of the tool in this process.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// What the tool is told about its console: by default English, UTF-8, no terminal.
struct ToolConsole {
    Language language = Language::English;
    Encoding encoding = Encoding::Utf8;
    bool outTerminal = false;
    bool errTerminal = false;
};

// RunCli with `arguments`, output to strings.
CliRun RunTool(const std::vector<std::string>& arguments,
               const std::atomic<bool>* interrupt = nullptr, ToolConsole console = {});

// The lines of `text`, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

}  // namespace cli_test

/*
 * Implements the helpers the CLI tests share. It lists dot-named entries, starts a StandIn on
 * loopback and builds its URL, builds fault rules, and runs RunCli in this process with both
 * console streams captured as strings.
 */
#include "tests/cli/cli_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/commands.h"

namespace cli_test {

std::vector<std::string> HiddenNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Dot-named entries include the writers' temporary files, so an empty result means none
        // were left behind.
        if (name.starts_with(".")) names.push_back(name);
    }
    return names;
}

StandIn::StandIn(standin::ServerOptions options) : server_(std::move(options)) {
    // Running() treats a port that is not positive as a failed start.
    port_ = server_.Start();
}

std::string StandIn::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api.php";
}

standin::FaultRule Fault(standin::FaultKind kind, std::string match) {
    standin::FaultRule rule;
    rule.kind = kind;
    rule.match = std::move(match);
    return rule;
}

CliRun RunTool(const std::vector<std::string>& arguments, const std::atomic<bool>* interrupt,
               ToolConsole tool) {
    // A static flag that stays false gives RunCli a reference to pass when the caller has no
    // interrupt.
    static const std::atomic<bool> never{false};
    std::ostringstream out, err;
    Console console{out,           err,  tool.outTerminal, tool.errTerminal, tool.encoding,
                    tool.language, false};
    CliRun run;
    run.status = RunCli(arguments, console, interrupt ? *interrupt : never);
    run.out = out.str();
    run.err = err.str();
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // getline drops each '\n'; a last line without a break is still kept, and a trailing break
    // adds no empty line.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace cli_test

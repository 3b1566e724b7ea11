#include <filesystem>
#include <map>

#include "base/open_files.h"
#include "cli/batch_run.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "generation/output_file.h"
#include "text/codepage.h"

namespace {

int Refuse(Console& console, const std::string& message) {
    console.err << "chengyi-cli: " << message << "\n";
    return kUsageError;
}

}  // namespace

int RunBatchCommand(const BatchOptions& options, Console& console,
                    const std::atomic<bool>& interrupt) {
    std::error_code code;
    if (!std::filesystem::is_directory(options.out, code)) {
        return Refuse(console, "the output folder does not exist: " + options.out);
    }
    const InputList inputs = ExpandInputs(options.inputs, options.recursive);
    if (!inputs.error.empty()) return Refuse(console, inputs.error);
    const std::vector<std::string> shared = SharedNames(inputs.files);
    if (!shared.empty()) {
        return Refuse(console, "several inputs are named " + shared.front() +
                                   ": their outputs would overwrite each other in " + options.out);
    }
    const std::vector<NativePath> inside = InputsInFolder(inputs.files, options.out);
    if (!inside.empty() && !options.inPlace) {
        return Refuse(console, "refusing to write into " + options.out + ": it holds " +
                                   std::to_string(inside.size()) + " of the inputs (" +
                                   inside.front() +
                                   "), which their outputs would replace; give --in-place to "
                                   "allow that");
    }

    // Every upload in flight holds a descriptor; the pool keeps within the limit.
    base::RaiseOpenFileLimit();
    BatchSettings settings;
    settings.jobs = options.jobs;
    settings.retries = options.retries;
    settings.timeout = std::chrono::milliseconds(static_cast<long long>(options.timeout * 1000));
    settings.skipExisting = options.skipExisting;
    settings.encoding = options.encoding;
    settings.service = options.service;

    const InterruptWatch watch;  // Ctrl+C now stops the batch in order
    ProgressDisplay display(console.out, console.terminal, console.encoding);
    BatchProgress last;
    last.total = static_cast<int>(inputs.files.size());
    const auto start = std::chrono::steady_clock::now();
    PoolHalt halt;
    const std::vector<FileResult> results = RunBatch(
        inputs.files, options.out, settings, interrupt,
        [&](const FileResult& result) { display.FileDone(RowOf(result)); },
        [&](const BatchProgress& progress) {
            last = progress;
            display.Update(progress);
        },
        &halt);
    last.elapsed = std::chrono::steady_clock::now() - start;
    last.inFlight = 0;
    const bool interrupted = interrupt.load();

    std::vector<ReportRow> rows;
    rows.reserve(results.size());
    bool allWritten = true;
    for (const FileResult& result : results) {
        rows.push_back(RowOf(result));
        allWritten = allWritten && (result.state == FileResult::State::Written ||
                                    result.state == FileResult::State::Skipped);
    }
    display.Finish(last, interrupted);

    bool reportWritten = true;
    if (!options.report.empty()) {
        std::string error;
        reportWritten = WriteReport(options.report, rows, error);
        if (!reportWritten) {
            console.err << "chengyi-cli: cannot write the report " << options.report << ": "
                        << error << "\n";
        }
    }
    if (interrupted) return kInterruptedStatus;
    if (halt.kind != PoolHalt::Kind::None) {
        console.err << "chengyi-cli: "
                    << (halt.kind == PoolHalt::Kind::ServiceDown
                            ? "the service is down: "
                            : "the service refused file after file: ")
                    << halt.files << " files in a row, " << GbkToUtf8(DescribeFailure(halt.failure))
                    << "\n";
        return kServiceStoppedStatus;
    }
    return allWritten && reportWritten ? 0 : 1;
}

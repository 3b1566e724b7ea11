/*
 * Plans and runs the batch command. Planner turns the options into a list of BatchFile, taken
 * either from the arguments or from the failed and not-started rows of an earlier report, and then
 * runs its checks in a fixed order. Any refusal prints one line and ends the command with
 * kUsageError before anything is sent. RunBatchCommand then marks outputs that are up to date and
 * stops early for a dry run. Otherwise it opens the journal with a pending row for every file,
 * runs RunBatch with callbacks that write rows and drive the display, and derives the exit status.
 * One destinations map feeds both the pending rows and the result rows.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "base/native_path.h"
#include "base/open_files.h"
#include "cli/batch_run.h"
#include "cli/commands.h"
#include "cli/console_text.h"
#include "cli/inputs.h"
#include "cli/interrupt.h"
#include "cli/timeouts.h"
#include "generation/output_file.h"
#include "text/codepage.h"

namespace fs = std::filesystem;

namespace {

// The inputs of a batch, each with the folder of its output, as the checks before sending left
// them.
struct Plan {
    // Kept in order: RunBatch returns its results in this same order, and MarkUpToDate indexes
    // into it.
    std::vector<BatchFile> files;
    // Below zero means the batch goes on. Zero or more is returned as it stands by
    // RunBatchCommand, either 0 for nothing to retry or kUsageError for a refusal.
    int status = -1;  // an exit status when the batch ends before sending anything
};

// Holds references to the options and the console, so it must not outlive them; Make is its only
// entry point. Each check prints through Refuse and returns false, and the first false ends
// planning.
class Planner {
public:
    Planner(const BatchOptions& options, Console& console)
        : options_(options), console_(console), language_(console.language) {}

    // PrepareFolders runs last because it is the only step that creates folders on disk, so a
    // refusal by any earlier check leaves the disk untouched. The --out folder is checked before
    // listing so that listing can be told which folder to skip.
    Plan Make() {
        Plan plan;
        if (!options_.out.empty() && !CheckOut()) return Refused();
        const bool listed =
            options_.retryFailed.empty() ? FromArguments(plan.files) : FromReport(plan.files);
        if (!listed) return Refused();
        if (plan.files.empty()) {
            // Only a report without failures gets here: there is nothing left to do.
            Tell(Say(language_, Msg::NothingToRetry, {Shown(options_.retryFailed)}));
            // Success with an empty list: RunBatchCommand returns 0 at once, so no report is
            // opened or emptied.
            plan.status = 0;
            return plan;
        }
        // The || short-circuits, so only the first failing check prints a message.
        if (!CheckSharedOutputs(plan.files) || !CheckInPlace(plan.files) ||
            !CheckReadable(plan.files) || !PrepareFolders(plan.files)) {
            return Refused();
        }
        return plan;
    }

private:
    // An empty list with status kUsageError, which commands.h documents as 2.
    Plan Refused() {
        Plan plan;
        plan.status = kUsageError;
        return plan;
    }

    // Always returns false, so callers can write `return Refuse(...)`; unlike Tell it prints even
    // in quiet mode.
    bool Refuse(const std::string& message) {
        console_.err << ErrorLine(message, console_.encoding);
        return false;
    }

    // Only informational lines go through here; -q silences them.
    void Tell(const std::string& message) {
        if (options_.verbosity == Verbosity::Quiet) return;
        console_.err << ErrorLine(message, console_.encoding);
    }

    // What is said even with -q: the run does something else than a whole report would have.
    void Warn(const std::string& message) { console_.err << ErrorLine(message, console_.encoding); }

    // The error_code form of fs::status does not throw. A path it cannot stat gets an unknown
    // status, which fs::exists reads as false, so it is reported as OutMissing. Writing files into
    // a folder needs both write and search permission, hence W_OK | X_OK.
    bool CheckOut() {
        const std::string shown = Shown(options_.out);
        std::error_code code;
        const fs::file_status status = fs::status(options_.out, code);
        if (!fs::exists(status)) return Refuse(Say(language_, Msg::OutMissing, {shown}));
        if (!fs::is_directory(status)) return Refuse(Say(language_, Msg::OutNotFolder, {shown}));
        if (::access(options_.out.c_str(), W_OK | X_OK) != 0) {
            return Refuse(
                Say(language_, Msg::OutNotWritable, {shown, SystemReason(language_, errno)}));
        }
        return true;
    }

    // ExpandInputs gets the --out folder so that it can leave it out of a listing; it reports how
    // many subfolders and links it passed over. With --keep-tree each file's subfolder is joined
    // below --out, so x/a.txt goes to out/x. Otherwise every output lands directly in --out.
    bool FromArguments(std::vector<BatchFile>& files) {
        const InputList list =
            ExpandInputs(options_.inputs, options_.recursive, language_, options_.out);
        if (!list.error.empty()) return Refuse(list.error);
        if (!list.skippedOut.empty()) {
            Tell(Say(language_, Msg::SkippedOutFolder, {Shown(list.skippedOut)}));
        }
        if (list.skippedSubfolders > 0) {
            Tell(Say(language_, Msg::SkippedSubfolders, {std::to_string(list.skippedSubfolders)}));
        }
        if (list.skippedLinks > 0) {
            Tell(Say(language_, Msg::SkippedLinks, {std::to_string(list.skippedLinks)}));
        }
        // An empty expansion is a refusal, unlike a report with no failures, which succeeds with
        // nothing to do.
        if (list.files.empty()) return Refuse(Say(language_, Msg::NoInputs));
        for (const InputFile& file : list.files) {
            files.push_back(
                {file.path,
                 options_.keepTree ? base::JoinPath(options_.out, file.subfolder) : options_.out,
                 file.listed, false});
        }
        return true;
    }

    // Rebuilds a batch from an earlier report. ReadReport returning EINVAL means the file is not a
    // report, and any other error number is a reason for being unable to read it. Torn or
    // unfinished journals are still used, with a warning that prints even under -q.
    bool FromReport(std::vector<BatchFile>& files) {
        const std::string shown = Shown(options_.retryFailed);
        std::vector<ReportEntry> entries;
        ReportDamage damage;
        if (const int error = ReadReport(options_.retryFailed, entries, &damage); error != 0) {
            return Refuse(error == EINVAL ? Say(language_, Msg::ReportNotAReport, {shown})
                                          : Say(language_, Msg::ReportUnreadable,
                                                {shown, SystemReason(language_, error)}));
        }
        // A journal that its run never finished: its files without a row of their own are
        // run again with the failed ones.
        if (damage.tornLastRow) Warn(Say(language_, Msg::ReportTornRow, {shown}));
        if (damage.unfinished > 0) {
            Warn(Say(language_, Msg::ReportCut, {shown, std::to_string(damage.unfinished)}));
        }
        for (const ReportEntry& entry : entries) {
            // Written and skipped rows are not sent again.
            if (entry.outcome != "failed" && entry.outcome != "not-started") continue;
            NativePath folder = options_.out;
            // Without --out, each row's own recorded destination decides its folder, so a row with
            // no destination cannot be placed and refuses the whole run.
            if (folder.empty()) {
                if (entry.destination.empty()) {
                    return Refuse(Say(language_, Msg::ReportNoDestination, {shown}));
                }
                folder = base::FolderOf(entry.destination);
            }
            std::error_code code;
            // Every input must still be a regular file. The error_code forms do not throw, and
            // exists then picks between the two messages: "exists but is not a file" or "no such
            // input".
            if (!fs::is_regular_file(entry.path, code)) {
                return Refuse(
                    Say(language_,
                        fs::exists(entry.path, code) ? Msg::NotFileOrFolder : Msg::NoSuchInput,
                        {Shown(entry.path)}));
            }
            // listed stays empty because these paths come from a report, not from a folder
            // listing.
            files.push_back({entry.path, folder, std::nullopt, false});
        }
        return true;
    }

    // Each output path is the input's file name inside its output folder. Without --keep-tree,
    // a/x.txt and b/x.txt would both map to out/x.txt, and SharedOutputs would return that path.
    // Only the first shared path is named.
    bool CheckSharedOutputs(const std::vector<BatchFile>& files) {
        std::vector<NativePath> outputs;
        outputs.reserve(files.size());
        for (const BatchFile& file : files) {
            outputs.push_back(base::JoinPath(file.outDir, base::NameOf(file.input)));
        }
        const std::vector<NativePath> shared = SharedOutputs(outputs);
        if (shared.empty()) return true;
        return Refuse(Say(language_, Msg::SharedNames, {Shown(shared.front())}));
    }

    // Skipped entirely with --in-place. Otherwise inputs are grouped by their output folder and
    // InputsInFolder checks each group. std::map visits folders in sorted order, so the message
    // names the first offending folder in that order, with its count and first input.
    bool CheckInPlace(const std::vector<BatchFile>& files) {
        if (options_.inPlace) return true;
        std::map<NativePath, std::vector<NativePath>> byFolder;
        for (const BatchFile& file : files) byFolder[file.outDir].push_back(file.input);
        for (const auto& [folder, inputs] : byFolder) {
            const std::vector<NativePath> inside = InputsInFolder(inputs, folder);
            if (inside.empty()) continue;
            return Refuse(
                Say(language_, Msg::InputsInOut,
                    {Shown(folder), std::to_string(inside.size()), Shown(inside.front())}));
        }
        return true;
    }

    bool CheckReadable(const std::vector<BatchFile>& files) {
        for (const BatchFile& file : files) {
            // errno is read right after the failing access call, before anything else can change
            // it.
            if (::access(file.input.c_str(), R_OK) != 0) {
                return Refuse(Say(language_, Msg::CannotReadInput,
                                  {Shown(file.input), SystemReason(language_, errno)}));
            }
        }
        return true;
    }

    // The output folders below --out (--keep-tree) or that a report names are made as needed;
    // every one must take files.
    bool PrepareFolders(const std::vector<BatchFile>& files) {
        // A set so that each folder is created and checked once, however many files it receives.
        std::set<NativePath> folders;
        for (const BatchFile& file : files) folders.insert(file.outDir);
        for (const NativePath& folder : folders) {
            std::error_code code;
            // An existing folder is not an error for create_directories; only a real failure sets
            // code.
            fs::create_directories(folder, code);
            if (code) {
                return Refuse(Say(language_, Msg::CannotMakeFolder,
                                  {Shown(folder), SystemReason(language_, code.value())}));
            }
            // Covers a path that exists as something other than a folder; it is reported with
            // ENOTDIR.
            if (!fs::is_directory(folder, code)) {
                return Refuse(Say(language_, Msg::CannotMakeFolder,
                                  {Shown(folder), SystemReason(language_, ENOTDIR)}));
            }
            if (::access(folder.c_str(), W_OK | X_OK) != 0) {
                return Refuse(Say(language_, Msg::OutNotWritable,
                                  {Shown(folder), SystemReason(language_, errno)}));
            }
        }
        return true;
    }

    // Borrowed references; the language is copied once at construction.
    const BatchOptions& options_;
    Console& console_;
    Language language_;
};

// Marks skip on the files whose output folder holds an output not older than them: the
// window's rule (HasNewerOutput), each folder listed once. Returns how many were marked.
std::size_t MarkUpToDate(std::vector<BatchFile>& files) {
    // Indices are grouped by folder so that NewerOutputs sees each folder once. With files 0 and 2
    // going to A and file 1 to B, byFolder is A:[0,2] and B:[1]. newer[k] then belongs to
    // files[indices[k]].
    std::map<NativePath, std::vector<std::size_t>> byFolder;
    for (std::size_t i = 0; i < files.size(); ++i) byFolder[files[i].outDir].push_back(i);
    std::size_t marked = 0;
    for (const auto& [folder, indices] : byFolder) {
        std::vector<NativePath> inputs;
        inputs.reserve(indices.size());
        for (const std::size_t i : indices) inputs.push_back(files[i].input);
        const std::vector<bool> newer = NewerOutputs(inputs, folder);
        for (std::size_t k = 0; k < indices.size(); ++k) {
            // Also writes false, so any skip mark set earlier is replaced, not merged.
            files[indices[k]].skip = newer[k];
            marked += newer[k] ? 1 : 0;
        }
    }
    return marked;
}

}  // namespace

int RunBatchCommand(const BatchOptions& options, Console& console,
                    const std::atomic<bool>& interrupt) {
    // The Planner is a temporary; only the Plan it returns survives.
    Plan plan = Planner(options, console).Make();
    // A plan that already ended (nothing to retry, or a refusal) never reaches sending.
    if (plan.status >= 0) return plan.status;

    // What will be paid for, said before the first upload: a plain run again after a stop
    // leaves out what it wrote (unless --redo).
    const std::size_t upToDate = options.redo ? 0 : MarkUpToDate(plan.files);
    // The count announced is total minus up to date. For example, 1200 files with 200 up to date
    // print "1,000" to send and "200" skipped. With --redo upToDate is 0, so the WillSend form is
    // used.
    const auto tellWhatIsSent = [&] {
        const std::string service = Shown(options.service);
        const std::string sending = Grouped(plan.files.size() - upToDate);
        console.err << ErrorLine(upToDate == 0
                                     ? Say(console.language, Msg::WillSend, {sending, service})
                                     : Say(console.language, Msg::WillSendSkipping,
                                           {sending, service, Grouped(upToDate)}),
                                 console.encoding);
    };
    // A dry run stops here, before the report is opened (and so emptied).
    if (options.dryRun) {
        // Printed even under -q, unlike the announcement of a real run.
        tellWhatIsSent();
        return 0;
    }

    // The report is opened, and so emptied, only once every other check has passed.
    std::unordered_map<NativePath, NativePath> destinations;
    // Filled before the journal opens, so that pending rows and finished rows carry the same
    // destination for each input.
    for (const BatchFile& file : plan.files) {
        destinations[file.input] = base::JoinPath(file.outDir, base::NameOf(file.input));
    }
    // Stays null without --report; every later use checks it first.
    std::unique_ptr<ReportJournal> journal;
    if (!options.report.empty()) {
        // Before anything is sent, the journal names every file of the run: cut short by a
        // kill or a crash, it still tells which files never got their row.
        std::vector<ReportRow> pending;
        pending.reserve(plan.files.size());
        // A pending row has only the path and destination; RowOf fills in the rest once the file
        // ends.
        for (const BatchFile& file : plan.files) {
            ReportRow row;
            row.path = file.input;
            row.destination = destinations[file.input];
            pending.push_back(std::move(row));
        }
        // Given console.out, the stream that carries a report on "-".
        journal = std::make_unique<ReportJournal>(options.report, console.out);
        // ELOOP means the report path is a link. Any error returns kUsageError before a single
        // upload.
        if (const int error = journal->Open(pending); error != 0) {
            console.err << ErrorLine(
                error == ELOOP
                    ? Say(console.language, Msg::ReportIsLink, {Shown(options.report)})
                    : Say(console.language, Msg::ReportNotWritable,
                          {Shown(options.report), SystemReason(console.language, error)}),
                console.encoding);
            return kUsageError;
        }
    }
    // Announced only after the journal opened, so a report error is the last line when the run
    // does not start.
    if (options.verbosity != Verbosity::Quiet) tellWhatIsSent();
    // Adds to RowOf the destination that the map recorded for this input.
    const auto rowOf = [&](const FileResult& result) {
        ReportRow row = RowOf(result);
        row.destination = destinations[result.outcome.input];
        return row;
    };

    // Every upload in flight holds descriptors; the pool keeps within the limit.
    base::RaiseOpenFileLimit();
    // backoff and skipExisting keep their BatchSettings defaults; skipping is already decided by
    // MarkUpToDate.
    BatchSettings settings;
    settings.jobs = options.jobs;
    settings.keepGoing = options.keepGoing;
    settings.retryRule = options.retryRule;
    settings.retries = options.retries;
    settings.timeout = AttemptLimit(options.timeout);
    settings.encoding = options.encoding;
    settings.service = options.service;

    const InterruptWatch watch;  // a signal now stops the batch in order
    ProgressDisplay display(console.err, {console.errTerminal, console.encoding, console.language,
                                          options.verbosity, console.color});
    // The last progress snapshot, later handed to Finish; total is set here so that it is right
    // even before the first update.
    BatchProgress last;
    last.total = static_cast<int>(plan.files.size());
    const auto start = std::chrono::steady_clock::now();
    // Filled by RunBatch when the service refuses or is down; Kind::None means no early stop.
    PoolHalt halt;
    const std::vector<FileResult> results = RunBatch(
        plan.files, settings, interrupt,
        [&](const FileResult& result) {
            // A signal or the service's halt stops the rest: counted, not listed.
            if (interrupt.load()) display.Stopping();
            if (halt.kind != PoolHalt::Kind::None) display.Stopping(Msg::StoppingEarly);
            // The row is journalled before it is shown, so a crash after the display still leaves
            // the row on disk.
            const ReportRow row = rowOf(result);
            if (journal) journal->Add(row);
            display.FileDone(row);
        },
        [&](const BatchProgress& progress) {
            // A signal or the service's halt stops the rest: counted, not listed.
            if (interrupt.load()) display.Stopping();
            if (halt.kind != PoolHalt::Kind::None) display.Stopping(Msg::StoppingEarly);
            last = progress;
            display.Update(progress);
        },
        &halt,
        [&](const AttemptReport& report) {
            // Every attempt that failed, with -v: the retries are otherwise told in the summary.
            if (options.verbosity != Verbosity::Verbose) return;
            std::string line = Say(
                console.language, Msg::FileAttemptFailed,
                {std::to_string(report.attempt), Shown(report.input), FailureLine(report.failure)});
            // A negative wait means no retry follows. Milliseconds are shown as seconds with one
            // decimal: 2500 becomes "2.5".
            if (report.retryIn.count() >= 0) {
                line += Say(console.language, Msg::RetryIn,
                            {Decimal(static_cast<double>(report.retryIn.count()) / 1000, "%.1f")});
            }
            display.Note(line);
        });
    // The whole run's time, measured here, replaces the elapsed value from the last progress
    // snapshot; nothing is in flight any more.
    last.elapsed = std::chrono::steady_clock::now() - start;
    last.inFlight = 0;
    // Read once, so the display and the exit status agree on whether a signal came.
    const bool interrupted = interrupt.load();

    bool allWritten = true;
    for (const FileResult& result : results) {
        // RunBatch never passes NotStarted results to the finished callback, so their rows are
        // written here. allWritten needs every file Written or Skipped.
        if (result.state == FileResult::State::NotStarted && journal) journal->Add(rowOf(result));
        allWritten = allWritten && (result.state == FileResult::State::Written ||
                                    result.state == FileResult::State::Skipped);
    }
    // Given the final elapsed time and zero in flight set just above.
    display.Finish(last, interrupted);
    // Outputs that were written but not made durable are not all written.
    if (last.syncError != 0) {
        allWritten = false;
        console.err << ErrorLine(Say(console.language, Msg::CannotSyncOutputs,
                                     {SystemReason(console.language, last.syncError)}),
                                 console.encoding);
    }

    // A report that cannot be closed turns a run that would otherwise be 0 into 1.
    bool reportWritten = true;
    if (journal) {
        if (const int error = journal->Close(); error != 0) {
            reportWritten = false;
            console.err << ErrorLine(
                Say(console.language, Msg::CannotWriteReport,
                    {Shown(options.report), SystemReason(console.language, error)}),
                console.encoding);
        }
    }
    // A signal wins over a service halt and over failures.
    if (interrupted) return InterruptedStatus();
    // For a refusal with a service reason, the service's own detail text is shown; otherwise the
    // failure's description is shown. Either is converted from GBK and escaped.
    if (halt.kind != PoolHalt::Kind::None) {
        const std::string reason = Shown(GbkToUtf8(
            halt.kind == PoolHalt::Kind::Refused && halt.failure.kind == FailureKind::ServiceReason
                ? halt.failure.detail
                : DescribeFailure(halt.failure)));
        console.err << ErrorLine(
            Say(console.language,
                halt.kind == PoolHalt::Kind::ServiceDown ? Msg::ServiceDown : Msg::ServiceRefuses,
                {std::to_string(halt.files), reason}),
            console.encoding);
        return kServiceStoppedStatus;
    }
    // 0 only when every file was written or skipped, outputs were synced and the report was
    // closed; otherwise 1.
    return allWritten && reportWritten ? 0 : 1;
}

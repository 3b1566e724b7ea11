// The command line of chengyi-cli: two commands, rewrite and batch, read against one table of
// options that the help is made from too.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "generation/protocol.h"
#include "generation/upload_job.h"
#include "generation/upload_schedule.h"
#include "text/types.h"

// The encoding of text that the tool reads or writes outside the program's own code page.
enum class Encoding { Gbk, Utf8 };

// How much a command tells on standard error besides its errors.
enum class Verbosity {
    Quiet,    // the summary only
    Normal,   // progress, failures and retries
    Verbose,  // every file and every attempt
};

struct RewriteOptions {
    std::string input = "-";  // a file, or "-" for standard input
    int passes = 1;
    std::string output;     // empty: standard output
    std::string checkData;  // empty: standard error
    // Forced, it is also how the article is read; SameAsInput tells it from the text.
    OutputEncoding encoding = OutputEncoding::SameAsInput;
    bool inPlace = false;  // --output may name the article itself
    int retries = 3;
    // What is tried again: what surely did not reach the service; with --retry-uncertain
    // also what it may have done and charged for.
    RetryPolicy::Rule retryRule = RetryPolicy::Rule::SurelyNotReached;
    double timeout = 120;  // seconds for one attempt; 0 for none
    Verbosity verbosity = Verbosity::Normal;
    Text service;
};

struct BatchOptions {
    std::vector<std::string> inputs;  // files and folders as given
    std::string out;                  // empty only with retryFailed
    int jobs = 0;                     // uploads in flight; 0: learnt from the service
    int retries = 3;
    RetryPolicy::Rule retryRule = RetryPolicy::Rule::SurelyNotReached;  // as for rewrite
    double timeout = 120;  // seconds for one attempt; 0 for none
    // Make again the outputs that are newer than their inputs, which are otherwise skipped
    // (--skip-existing, the default, says so explicitly).
    bool redo = false;
    bool dryRun = false;  // tell what would be sent, and send nothing
    bool inPlace = false;
    bool recursive = false;
    bool keepTree = false;
    bool keepGoing = false;  // past a row of refusals or of files that cannot connect
    OutputEncoding encoding = OutputEncoding::SameAsInput;
    std::string report;       // empty: none; "-": CSV on standard output
    std::string retryFailed;  // a report whose failed and not-started files are the inputs
    Verbosity verbosity = Verbosity::Normal;
    Text service;
};

struct CommandLine {
    enum class Kind { Rewrite, Batch, Done } kind = Kind::Done;
    RewriteOptions rewrite;
    BatchOptions batch;
    int exitStatus = 0;  // for Done: help or version shown (0), or a usage error (2)
};

// The program's version, as --version shows it.
extern const char* const kCliVersion;

// The exit status of a usage error or of a check before sending that failed.
inline constexpr int kUsageError = 2;

// Reads the arguments (the command first). --help and --version write to `out` and give Done
// with status 0; an unknown command or option, a missing value or a value out of range writes
// "chengyi-cli: " and a message naming the option and the value, then the usage, to `err`, and
// gives Done with kUsageError.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, Language language,
                             std::ostream& out, std::ostream& err);

// Writes "chengyi-cli: `message`", the usage lines and where to find more to `err`; returns
// kUsageError.
int UsageError(const std::string& message, Language language, std::ostream& err);

// True for an http:// or https:// URL with a host and, if any, a port from 1 to 65535.
bool IsServiceUrl(const std::string& url);

// The encoding that the user's locale names: GBK for the GB code sets, UTF-8 otherwise.
Encoding LocaleEncoding();

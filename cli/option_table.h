// The options of chengyi-cli as one table: the parser reads arguments against it and the help
// (and so the man pages) lists it.
#pragma once

#include <span>

#include "cli/messages.h"

enum class OptionId {
    Help,
    Version,
    Quiet,
    Verbose,
    Service,
    Encoding,
    Retries,
    RetryUncertain,
    Timeout,
    Passes,
    Output,
    CheckData,
    InPlace,
    Out,
    Jobs,
    SkipExisting,
    Redo,
    DryRun,
    Recursive,
    KeepTree,
    KeepGoing,
    Report,
    RetryFailed,
};

// Which commands take an option.
enum class OptionScope { Common, Rewrite, Batch };

struct OptionRow {
    OptionId id;
    OptionScope scope;
    const char* name;  // "--passes"
    char shortName;    // 'r' for -r; 0 for none
    bool takesValue;
    Msg valueName;  // with takesValue: what the value is called in the help
    Msg help;       // its line of help; HelpService has the default URL as {1}
};

// Every option, in the order the help lists them; an option that means different things to
// the two commands (--in-place) has a row for each.
std::span<const OptionRow> OptionTable();

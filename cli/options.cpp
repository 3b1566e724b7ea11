/*
 * Turns the arguments after the program name into a rewrite or batch request, or into help,
 * version text or a usage error. ParseCommandLine picks the command from the first argument. Split
 * then sorts the rest, using the option table kOptions, into rows with raw values and positionals.
 * ReadRewrite or ReadBatch check each value in the order given and fill the options struct. A
 * Reader carried through all these steps keeps the first refusal, which UsageError prints.
 */
#include "cli/options.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "base/ascii.h"
#include "cli/console_text.h"
#include "cli/help.h"
#include "cli/option_table.h"
#include "generation/article.h"

// Comes from the CHENGYI_VERSION build definition; both --version paths in ParseCommandLine print
// it after the program name.
const char* const kCliVersion = CHENGYI_VERSION;

namespace {

using Id = OptionId;
using Scope = OptionScope;

// Common rows come first, so Find meets them before any command's own row. Both --in-place rows
// share Id::InPlace and differ only in scope and help, so the scope filter in Find decides which
// of the two is seen. Flags carry Msg::ValueN only to fill the field, since valueName counts only
// with takesValue.
constexpr OptionRow kOptions[] = {
    {Id::Help, Scope::Common, "--help", 'h', false, Msg::ValueN, Msg::HelpHelp},
    {Id::Version, Scope::Common, "--version", 0, false, Msg::ValueN, Msg::HelpVersion},
    {Id::Quiet, Scope::Common, "--quiet", 'q', false, Msg::ValueN, Msg::HelpQuiet},
    {Id::Verbose, Scope::Common, "--verbose", 'v', false, Msg::ValueN, Msg::HelpVerbose},
    {Id::Service, Scope::Common, "--service", 0, true, Msg::ValueUrl, Msg::HelpService},
    {Id::Encoding, Scope::Common, "--encoding", 0, true, Msg::ValueEncoding, Msg::HelpEncoding},
    {Id::Retries, Scope::Common, "--retries", 0, true, Msg::ValueN, Msg::HelpRetries},
    {Id::RetryUncertain, Scope::Common, "--retry-uncertain", 0, false, Msg::ValueN,
     Msg::HelpRetryUncertain},
    {Id::Timeout, Scope::Common, "--timeout", 0, true, Msg::ValueSeconds, Msg::HelpTimeout},
    {Id::Passes, Scope::Rewrite, "--passes", 0, true, Msg::ValueN, Msg::HelpPasses},
    {Id::Output, Scope::Rewrite, "--output", 0, true, Msg::ValueFile, Msg::HelpOutput},
    {Id::CheckData, Scope::Rewrite, "--check-data", 0, true, Msg::ValueFile, Msg::HelpCheckData},
    {Id::InPlace, Scope::Rewrite, "--in-place", 0, false, Msg::ValueN, Msg::HelpRewriteInPlace},
    {Id::Out, Scope::Batch, "--out", 0, true, Msg::ValueDir, Msg::HelpOut},
    {Id::Jobs, Scope::Batch, "--jobs", 0, true, Msg::ValueN, Msg::HelpJobs},
    {Id::SkipExisting, Scope::Batch, "--skip-existing", 0, false, Msg::ValueN,
     Msg::HelpSkipExisting},
    {Id::Redo, Scope::Batch, "--redo", 0, false, Msg::ValueN, Msg::HelpRedo},
    {Id::DryRun, Scope::Batch, "--dry-run", 'n', false, Msg::ValueN, Msg::HelpDryRun},
    {Id::InPlace, Scope::Batch, "--in-place", 0, false, Msg::ValueN, Msg::HelpBatchInPlace},
    {Id::Recursive, Scope::Batch, "--recursive", 'r', false, Msg::ValueN, Msg::HelpRecursive},
    {Id::KeepTree, Scope::Batch, "--keep-tree", 0, false, Msg::ValueN, Msg::HelpKeepTree},
    {Id::KeepGoing, Scope::Batch, "--keep-going", 0, false, Msg::ValueN, Msg::HelpKeepGoing},
    {Id::Report, Scope::Batch, "--report", 0, true, Msg::ValueFile, Msg::HelpReport},
    {Id::RetryFailed, Scope::Batch, "--retry-failed", 0, true, Msg::ValueReport,
     Msg::HelpRetryFailed},
};

// A Common row serves both commands; any other row serves only the command of its own scope.
bool Applies(const OptionRow& row, Scope command) {
    return row.scope == Scope::Common || row.scope == command;
}

// The row of `name` ("--passes") or of the short letter for `command`; null when it has none.
const OptionRow* Find(std::string_view name, char shortName, Scope command) {
    // Returns the first row that applies to the command, so a name with rows in two scopes
    // (--in-place) resolves to the one for `command`.
    for (const OptionRow& row : kOptions) {
        if (!Applies(row, command)) continue;
        // A nonzero letter matches by shortName alone and `name` is ignored; otherwise the whole
        // long name, with its dashes, must match exactly.
        if (shortName ? row.shortName == shortName : name == row.name) return &row;
    }
    return nullptr;
}

// Why an argument was refused; empty while all is well.
struct Reader {
    // Chosen once by the caller, so every refusal from one parse uses the same language.
    Language language;
    std::string error;

    // Returns false so callers can write `return Fail(...)`. Only the first refusal is kept, so a
    // later failure cannot overwrite the message that stopped the parse.
    bool Fail(Msg id, std::initializer_list<std::string_view> arguments) {
        if (error.empty()) error = Say(language, id, arguments);
        return false;
    }

    // A whole number from `low` to `high`, written in decimal digits alone.
    bool WholeNumber(const char* option, const std::string& text, int low, int high, int& value) {
        int parsed = 0;
        const char* end = text.data() + text.size();
        // from_chars takes no leading space and no '+'. It reports out of range for numbers past
        // int, and `at != end` catches trailing text: "3x" is refused, while "08" reads as 8.
        const auto [at, error] = std::from_chars(text.data(), end, parsed);
        if (text.empty() || text[0] == '+' || error != std::errc() || at != end || parsed < low ||
            parsed > high) {
            // The arguments fill {1} to {4} as option, low, high and the text as given, e.g.
            // "--jobs", "1", "4096", "0".
            return Fail(Msg::NeedsWholeNumber,
                        {option, std::to_string(low), std::to_string(high), Shown(text)});
        }
        value = parsed;
        return true;
    }

    bool SecondsValue(const char* option, const std::string& text, double high, double& value) {
        double parsed = 0;
        const char* end = text.data() + text.size();
        // Uses the general format, so "1.5" and "1e3" are read. "inf" and "nan" may parse, but
        // isfinite turns them away, and a negative number fails `parsed < 0`.
        const auto [at, error] = std::from_chars(text.data(), end, parsed);
        if (text.empty() || error != std::errc() || at != end || !std::isfinite(parsed) ||
            parsed < 0 || parsed > high) {
            return Fail(Msg::NeedsSeconds,
                        {option, "0", std::to_string(static_cast<int>(high)), Shown(text)});
        }
        value = parsed;
        return true;
    }

    bool EncodingValue(const std::string& text, OutputEncoding& value) {
        // Names match without regard to ASCII case, so "GBK", "Utf-8" and "UTF8" are all accepted;
        // anything else is refused.
        if (base::EqualsIgnoringAsciiCase(text, "gbk")) {
            value = OutputEncoding::Gbk;
        } else if (base::EqualsIgnoringAsciiCase(text, "utf-8") ||
                   base::EqualsIgnoringAsciiCase(text, "utf8")) {
            value = OutputEncoding::Utf8;
        } else {
            return Fail(Msg::NeedsEncoding, {"--encoding", Shown(text)});
        }
        return true;
    }

    bool UrlValue(const std::string& text, Text& value) {
        // On refusal the field keeps its earlier value, which is the default set in ReadRewrite or
        // ReadBatch.
        if (!IsServiceUrl(text)) return Fail(Msg::NeedsUrl, {"--service", Shown(text)});
        value = text;
        return true;
    }

    bool PathValue(const char* option, const std::string& text, std::string& value) {
        // An empty value can only come from an inline form such as "--output="; a separate
        // argument that is empty is still taken as the value by Split.
        if (text.empty()) return Fail(Msg::MissingValue, {option});
        value = text;
        return true;
    }
};

struct Given {
    // Each pointer is to a row of kOptions, which lives for the whole program. Flags store an
    // empty string, and values stay raw text until ReadRewrite or ReadBatch check them.
    std::vector<std::pair<const OptionRow*, std::string>> options;  // in order; later wins
    std::vector<std::string> positionals;
    bool help = false;
    bool version = false;
};

// Sorts the arguments after the command into options with their values and the rest.
bool Split(const std::vector<std::string>& arguments, Scope command, Reader& reader, Given& given) {
    // The text up to '=' is the option's name. A name of two characters whose second is not '-' is
    // taken as a short letter, and lookup then runs against the other command's scope.
    const auto noSuch = [&](const std::string& shown) {
        // An option of the other command says so, rather than that it does not exist.
        const Scope other = command == Scope::Rewrite ? Scope::Batch : Scope::Rewrite;
        const std::string name = shown.substr(0, shown.find('='));
        const bool isShort = name.size() == 2 && name[1] != '-';
        if (Find(name, isShort ? name[1] : '\0', other)) {
            return reader.Fail(Msg::OptionNotOfCommand,
                               {Shown(name), command == Scope::Rewrite ? "rewrite" : "batch"});
        }
        return reader.Fail(Msg::UnknownOption, {Shown(name)});
    };
    const auto take = [&](const OptionRow& row, std::optional<std::string> inlineValue,
                          std::size_t& i) {
        // Help and version are noted before the value is checked, so even "--help=x" sets the flag
        // for ParseCommandLine, which looks at it first.
        if (row.id == Id::Help) given.help = true;
        if (row.id == Id::Version) given.version = true;
        if (!row.takesValue) {
            if (inlineValue) return reader.Fail(Msg::FlagWithValue, {row.name, *inlineValue});
            given.options.emplace_back(&row, "");
            return true;
        }
        // Takes the next argument as the value even if it starts with '-', so "--output -" names
        // "-". Advancing the caller's index stops that argument being read again.
        if (!inlineValue) {
            if (i + 1 >= arguments.size()) return reader.Fail(Msg::MissingValue, {row.name});
            inlineValue = arguments[++i];
        }
        given.options.emplace_back(&row, *inlineValue);
        return true;
    };
    bool optionsEnd = false;
    // Starts at 1 because arguments[0] is the command word that ParseCommandLine has already
    // matched.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-", an empty string and anything after "--" are positionals, and so are not
        // matched as options.
        if (optionsEnd || argument == "-" || argument.empty() || argument[0] != '-') {
            given.positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
            continue;
        }
        if (argument.starts_with("--")) {
            const std::size_t equals = argument.find('=');
            const std::string name = argument.substr(0, equals);
            const OptionRow* row = Find(name, 0, command);
            if (!row) return noSuch(argument);
            std::optional<std::string> value;
            if (equals != std::string::npos) value = argument.substr(equals + 1);
            if (!take(*row, value, i)) return false;
            continue;
        }
        // Short options, several flags in one ("-rq"); one that takes a value takes the rest.
        for (std::size_t k = 1; k < argument.size(); ++k) {
            const OptionRow* row = Find("", argument[k], command);
            if (!row) return noSuch("-" + argument.substr(k, 1));
            std::optional<std::string> value;
            // In "-xVALUE" the rest of the word is the value. If the letter ends the word, take
            // reads the next argument instead.
            if (row->takesValue && k + 1 < argument.size()) value = argument.substr(k + 1);
            if (!take(*row, value, i)) return false;
            // Stops reading letters once a value has been taken, whether it was the rest of the
            // word or the next argument.
            if (row->takesValue) break;
        }
    }
    return true;
}

// The options common to both commands, into the fields of either.
template <typename Options>
bool ReadCommon(const std::pair<const OptionRow*, std::string>& given, Reader& reader,
                Options& options) {
    const std::string& value = given.second;
    // Options of one command fall to default and succeed here, so the per-command switch can deal
    // with them afterwards.
    switch (given.first->id) {
        case Id::Quiet:
            options.verbosity = Verbosity::Quiet;
            return true;
        case Id::Verbose:
            options.verbosity = Verbosity::Verbose;
            return true;
        case Id::Service:
            return reader.UrlValue(value, options.service);
        case Id::Encoding:
            return reader.EncodingValue(value, options.encoding);
        case Id::Retries:
            // For example "--retries 0" is allowed, "--retries 101" is refused, and the last
            // --retries given wins.
            return reader.WholeNumber("--retries", value, 0, 100, options.retries);
        case Id::RetryUncertain:
            options.retryRule = RetryPolicy::Rule::MayPass;
            return true;
        case Id::Timeout:
            return reader.SecondsValue("--timeout", value, 86400, options.timeout);
        default:
            return true;
    }
}

bool ReadRewrite(const Given& given, Reader& reader, RewriteOptions& options) {
    // The default is set before the loop so that a later --service replaces it.
    options.service = ServiceUrl;
    // Values are checked in command-line order, and the first bad one ends the parse. Later flags
    // override earlier ones, e.g. --quiet then --verbose gives Verbose.
    for (const auto& option : given.options) {
        if (!ReadCommon(option, reader, options)) return false;
        const std::string& value = option.second;
        bool ok = true;
        switch (option.first->id) {
            case Id::Passes:
                ok = reader.WholeNumber("--passes", value, 1, kMaxPasses, options.passes);
                break;
            case Id::Output:
                ok = reader.PathValue("--output", value, options.output);
                break;
            case Id::CheckData:
                ok = reader.PathValue("--check-data", value, options.checkData);
                break;
            case Id::InPlace:
                options.inPlace = true;
                break;
            default:
                break;
        }
        if (!ok) return false;
    }
    // The message names the first two positionals. With none, input keeps its default.
    if (given.positionals.size() > 1) {
        return reader.Fail(Msg::RewriteOneArticle,
                           {Shown(given.positionals[0]), Shown(given.positionals[1])});
    }
    if (!given.positionals.empty()) options.input = given.positionals[0];
    return true;
}

bool ReadBatch(const Given& given, Reader& reader, BatchOptions& options) {
    options.service = ServiceUrl;
    for (const auto& option : given.options) {
        if (!ReadCommon(option, reader, options)) return false;
        const std::string& value = option.second;
        bool ok = true;
        switch (option.first->id) {
            case Id::Out:
                ok = reader.PathValue("--out", value, options.out);
                break;
            case Id::Jobs:
                ok = reader.WholeNumber("--jobs", value, 1, 4096, options.jobs);
                break;
            case Id::SkipExisting:
                // --skip-existing and --redo write the same field, so whichever comes last
                // decides.
                options.redo = false;
                break;
            case Id::Redo:
                options.redo = true;
                break;
            case Id::DryRun:
                options.dryRun = true;
                break;
            case Id::InPlace:
                options.inPlace = true;
                break;
            case Id::Recursive:
                options.recursive = true;
                break;
            case Id::KeepTree:
                options.keepTree = true;
                break;
            case Id::KeepGoing:
                options.keepGoing = true;
                break;
            case Id::Report:
                ok = reader.PathValue("--report", value, options.report);
                break;
            case Id::RetryFailed:
                ok = reader.PathValue("--retry-failed", value, options.retryFailed);
                break;
            default:
                break;
        }
        if (!ok) return false;
    }
    options.inputs = given.positionals;
    // In --retry-failed mode no inputs may be named, and --out is not demanded here.
    if (!options.retryFailed.empty()) {
        if (!options.inputs.empty()) {
            return reader.Fail(Msg::RetryFailedWithInputs, {Shown(options.inputs.front())});
        }
        return true;
    }
    // Missing inputs are reported before a missing --out, so a line lacking both mentions only the
    // inputs.
    if (options.inputs.empty()) return reader.Fail(Msg::BatchNeedsInputs, {});
    if (options.out.empty()) return reader.Fail(Msg::BatchNeedsOut, {});
    return true;
}

}  // namespace

std::span<const OptionRow> OptionTable() { return kOptions; }

Encoding LocaleEncoding() {
    // Any host encoding other than GBK maps to UTF-8.
    return HostTextEncoding() == OutputEncoding::Gbk ? Encoding::Gbk : Encoding::Utf8;
}

bool IsServiceUrl(const std::string& url) {
    std::string_view rest = url;
    bool scheme = false;
    for (std::string_view prefix : {"http://", "https://"}) {
        if (rest.size() > prefix.size() &&
            base::EqualsIgnoringAsciiCase(rest.substr(0, prefix.size()), prefix)) {
            rest.remove_prefix(prefix.size());
            scheme = true;
            break;
        }
    }
    if (!scheme) return false;
    // The authority ends at the first '/', '?' or '#'. An '@' or any whitespace in it refuses the
    // URL.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find_first_of("@ \t\r\n") != std::string_view::npos) return false;
    // A bracketed IPv6 address may hold colons of its own.
    const std::size_t bracket = authority.rfind(']');
    // A colon counts as a port separator only after any ']'. In "[::1]:8080" the port is "8080",
    // and in "[::1]" there is no port.
    const std::size_t colon = authority.rfind(':');
    const bool hasPort =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    const std::string_view host = hasPort ? authority.substr(0, colon) : authority;
    if (host.empty() || host == "[]") return false;
    if (hasPort) {
        const std::string_view port = authority.substr(colon + 1);
        int number = 0;
        const auto [at, error] = std::from_chars(port.data(), port.data() + port.size(), number);
        if (port.empty() || error != std::errc() || at != port.data() + port.size() || number < 1 ||
            number > 65535) {
            return false;
        }
    }
    return true;
}

int UsageError(const std::string& message, Language language, std::ostream& err) {
    // Prints the message after the program name, then the usage lines and the hint, all in the
    // caller's language, to `err` only.
    err << "chengyi-cli: " << message << "\n"
        << UsageLines(language) << Say(language, Msg::UsageHint) << "\n";
    return kUsageError;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, Language language,
                             std::ostream& out, std::ostream& err) {
    CommandLine command;
    const auto refuse = [&](const std::string& message) {
        command.kind = CommandLine::Kind::Done;
        command.exitStatus = UsageError(message, language, err);
        return command;
    };
    if (arguments.empty()) return refuse(Say(language, Msg::NoCommand));
    const std::string& first = arguments[0];
    // Help or version before any command is answered at once; the command is returned unchanged
    // from its default.
    if (first == "--help" || first == "-h") {
        out << HelpText(language, HelpTopic::Everything);
        return command;
    }
    if (first == "--version") {
        out << "chengyi-cli " << kCliVersion << "\n";
        return command;
    }
    Scope scope;
    if (first == "rewrite") {
        scope = Scope::Rewrite;
    } else if (first == "batch") {
        scope = Scope::Batch;
    } else if (first.starts_with("-")) {
        return refuse(Say(language, Msg::NoCommand));
    } else {
        return refuse(Say(language, Msg::UnknownCommand, {Shown(first)}));
    }

    Reader reader{language, {}};
    Given given;
    // The result is held back so that a help or version flag seen by Split goes first. An error
    // found after the flag still lets help win, but one found before it stops Split before the
    // flag is read.
    const bool split = Split(arguments, scope, reader, given);
    // Help and the version win over whatever else is wrong with the line.
    if (given.help) {
        out << HelpText(language, scope == Scope::Rewrite ? HelpTopic::Rewrite : HelpTopic::Batch);
        return command;
    }
    if (given.version) {
        out << "chengyi-cli " << kCliVersion << "\n";
        return command;
    }
    // Errors in splitting come before any value checks, which run only on a complete split.
    if (!split) return refuse(reader.error);
    if (scope == Scope::Rewrite) {
        if (!ReadRewrite(given, reader, command.rewrite)) return refuse(reader.error);
        command.kind = CommandLine::Kind::Rewrite;
    } else {
        if (!ReadBatch(given, reader, command.batch)) return refuse(reader.error);
        command.kind = CommandLine::Kind::Batch;
    }
    return command;
}

// Every text that chengyi-cli shows people, in English and in Chinese, and the choice between
// them. The help, the man pages made from it, the errors, the progress and the summary all
// take their words from here.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

enum class Language { English, Chinese };

// The language of messages for the locale that LC_ALL, LC_MESSAGES and LANG name (the first
// one set and not empty, as for the locale's messages category): Chinese for "zh" and
// "zh_..." locales, English otherwise. Read from the names alone, so that it holds also where
// the locale itself is not installed.
Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang);

// LanguageOfLocale of the process's environment.
Language EnvironmentLanguage();

enum class Msg {
    // Usage errors and the checks before sending.
    NoCommand,
    UnknownCommand,
    UnknownOption,
    OptionNotOfCommand,
    MissingValue,
    FlagWithValue,
    NeedsWholeNumber,
    NeedsSeconds,
    NeedsEncoding,
    NeedsUrl,
    RewriteOneArticle,
    BatchNeedsOut,
    BatchNeedsInputs,
    RetryFailedWithInputs,
    UsageHint,
    NoSuchInput,
    NotFileOrFolder,
    CannotReadInput,
    CannotReadFolder,
    OutMissing,
    OutNotFolder,
    OutNotWritable,
    CannotMakeFolder,
    ReportNotWritable,
    SharedNames,
    InputsInOut,
    NoInputs,
    SkippedSubfolders,
    SkippedLinks,
    ReportUnreadable,
    ReportNotAReport,
    ReportNoDestination,
    NothingToRetry,
    CannotWriteReport,
    // The system's reasons, in words.
    ErrNoEntry,
    ErrAccess,
    ErrIsFolder,
    ErrNotFolder,
    ErrReadOnly,
    ErrNoSpace,
    // rewrite.
    StandardInput,
    ArticleUnreadable,
    ArticleEmpty,
    ArticleBinary,
    ArticleInvalid,
    ArticleNotInEncoding,
    OutputIsInput,
    OutputFolderNotWritable,
    CannotWriteTo,
    TheRewrite,
    TheCheckData,
    PassUnderWay,
    PassFailed,
    AttemptFailed,
    AttemptDone,
    RetryIn,
    NoRewrite,
    // batch: lines, progress and summary.
    FileWritten,
    FileFailed,
    FileNotStarted,
    FileSkippedExisting,
    FileSkipped,
    AfterAttempts,
    AttemptsSuffix,
    Seconds,
    Stopping,
    SummaryDone,
    SummaryStopped,
    SummaryFile,
    SummaryFiles,
    SummaryWritten,
    SummaryFailed,
    SummarySkipped,
    SummaryStoppedCount,
    SummaryNotStarted,
    SummaryRetries,
    SummaryTime,
    SummaryRate,
    ListSeparator,
    ProgressFailed,
    ProgressInFlight,
    ProgressRate,
    ProgressLeft,
    // The help.
    ValueFile,
    ValueDir,
    ValueN,
    ValueSeconds,
    ValueUrl,
    ValueEncoding,
    ValueReport,
    ValueOption,
    HelpUsage,
    HelpUsageOr,
    HelpDescription,
    HelpRewriteDescription,
    HelpBatchDescription,
    HelpOptions,
    HelpRewriteOptions,
    HelpBatchOptions,
    HelpHelp,
    HelpVersion,
    HelpQuiet,
    HelpVerbose,
    HelpService,
    HelpEncoding,
    HelpRetries,
    HelpTimeout,
    HelpPasses,
    HelpOutput,
    HelpCheckData,
    HelpRewriteInPlace,
    HelpOut,
    HelpJobs,
    HelpSkipExisting,
    HelpBatchInPlace,
    HelpRecursive,
    HelpKeepTree,
    HelpReport,
    HelpRetryFailed,
    HelpExitStatus,
    HelpExit0,
    HelpExit1,
    HelpExit2,
    HelpExit3,
    HelpExitSignals,
    HelpEnvironment,
    HelpEnvironmentLocale,
    HelpEnvironmentNoColor,
    HelpExamples,
    HelpExampleRewrite,
    HelpExampleStdin,
    HelpExampleFolder,
    HelpExampleBatch,
    HelpExampleRetry,
};

// The text of `id` in `language` (UTF-8), each "{1}", "{2}"... replaced by that argument.
std::string Say(Language language, Msg id, std::initializer_list<std::string_view> arguments = {});

// The words for a system error number (errno), as a reason after a colon.
std::string SystemReason(Language language, int error);

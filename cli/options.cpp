#include "cli/options.h"

#include <langinfo.h>

#include <CLI/CLI.hpp>
#include <string_view>

#include "base/ascii.h"

const char* const kCliVersion = CHENGYI_VERSION;

namespace {

const char* const kUsage =
    "Usage: chengyi-cli rewrite [FILE|-] [--passes N] [--output FILE] [--check-data FILE]\n"
    "                           [--encoding utf-8|gbk] [--service URL]\n"
    "       chengyi-cli batch FILE|DIR... --out DIR [--jobs N] [--retries N]\n"
    "                         [--timeout SECONDS] [--skip-existing] [--in-place] [--recursive]\n"
    "                         [--encoding gbk|utf-8] [--report FILE.csv|FILE.json]\n"
    "                         [--service URL]\n"
    "Run 'chengyi-cli --help' for more.\n";

const char* const kDescription =
    "Rewrites articles and batches of text files through the Chengyi generation service, "
    "with the same requests as the window.";

const char* const kFooter =
    "Exit status:\n"
    "  0    every file was written (batch), or the article was rewritten (rewrite)\n"
    "  1    some file failed, or a pass of the article failed\n"
    "  2    usage error: unknown option, missing or bad value, missing file or folder,\n"
    "       an output folder that holds inputs without --in-place\n"
    "  130  stopped by Ctrl+C (SIGINT) or SIGTERM; the report is written all the same\n"
    "\n"
    "Examples:\n"
    "  chengyi-cli rewrite article.txt --passes 2 --output new.txt --check-data ck.txt\n"
    "  chengyi-cli batch ~/articles --out ~/rewritten --report run.csv\n"
    "  chengyi-cli batch a.txt b.txt --out out --skip-existing --service "
    "http://127.0.0.1:8936/api.php\n";

Encoding EncodingNamed(const std::string& name) {
    return base::EqualsIgnoringAsciiCase(name, "gbk") ? Encoding::Gbk : Encoding::Utf8;
}

// A one-line message and the usage, for every way the arguments can be wrong.
int UsageError(const std::string& message, std::ostream& err) {
    err << "chengyi-cli: " << message << "\n" << kUsage;
    return kUsageError;
}

}  // namespace

Encoding LocaleEncoding() {
    const std::string_view codeset = nl_langinfo(CODESET);
    for (std::string_view gbk : {"GBK", "GB2312", "GB18030", "CP936"}) {
        if (base::EqualsIgnoringAsciiCase(codeset, gbk)) return Encoding::Gbk;
    }
    return Encoding::Utf8;
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, Encoding defaultEncoding,
                             std::ostream& out, std::ostream& err) {
    CommandLine command;
    CLI::App app(kDescription, "chengyi-cli");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("chengyi-cli ") + kCliVersion,
                         "Show the version and exit");
    app.require_subcommand(1, 1);
    app.get_formatter()->column_width(26);

    const std::vector<std::string> encodings{"gbk", "utf-8"};
    std::string rewriteEncoding;
    std::string batchEncoding = "gbk";
    std::string rewriteService;
    std::string batchService;

    CLI::App* rewrite = app.add_subcommand(
        "rewrite",
        "Rewrite one article, pass after pass, as the window's start button does; the result "
        "goes to standard output or --output, the originality data to standard error or "
        "--check-data.");
    rewrite
        ->add_option("FILE", command.rewrite.input,
                     "The article; '-' or nothing for standard input")
        ->type_name("");
    rewrite
        ->add_option("--passes", command.rewrite.passes, "Passes through the service (default 1)")
        ->check(CLI::Range(1, 1000).description(""))
        ->type_name("N");
    rewrite
        ->add_option("--output", command.rewrite.output,
                     "Write the rewritten article to FILE (whole or not at all)")
        ->type_name("FILE");
    rewrite
        ->add_option("--check-data", command.rewrite.checkData,
                     "Write the originality-check data to FILE")
        ->type_name("FILE");
    rewrite
        ->add_option("--encoding", rewriteEncoding,
                     "Encoding of the article and of the outputs (default: the locale's)")
        ->check(CLI::IsMember(encodings, CLI::ignore_case).description(""))
        ->type_name("utf-8|gbk");
    rewrite
        ->add_option("--service", rewriteService, "The service's URL (default " + ServiceUrl + ")")
        ->type_name("URL");

    CLI::App* batch = app.add_subcommand(
        "batch",
        "Upload every file as the window's batch does and write each rewrite under the file's "
        "name into --out; folders stand for the files directly inside them.");
    batch->add_option("FILE|DIR...", command.batch.inputs, "Files, and folders of files")
        ->required()
        ->type_name("");
    batch->add_option("--out", command.batch.out, "The folder that receives the outputs")
        ->required()
        ->type_name("DIR");
    batch->add_option("--jobs", command.batch.jobs, "Uploads in flight at most (default 64)")
        ->check(CLI::Range(1, 4096).description(""))
        ->type_name("N");
    batch
        ->add_option("--retries", command.batch.retries,
                     "Further attempts for a failure that may pass: no connection, a reset or "
                     "broken connection, a time-out, HTTP 5xx (default 3)")
        ->check(CLI::Range(0, 100).description(""))
        ->type_name("N");
    batch
        ->add_option("--timeout", command.batch.timeout,
                     "Give up one attempt after SECONDS (default 120; 0 for no limit)")
        ->check(CLI::Range(0.0, 86400.0).description(""))
        ->type_name("SECONDS");
    batch->add_flag("--skip-existing", command.batch.skipExisting,
                    "Leave out inputs whose output already exists");
    batch->add_flag("--in-place", command.batch.inPlace,
                    "Allow --out to be a folder that holds inputs (their outputs replace them)");
    batch->add_flag("-r,--recursive", command.batch.recursive,
                    "Take the files of folders' subfolders too");
    batch
        ->add_option("--encoding", batchEncoding,
                     "Encoding of the written files (default gbk, as the window writes them)")
        ->check(CLI::IsMember(encodings, CLI::ignore_case).description(""))
        ->type_name("gbk|utf-8");
    batch
        ->add_option("--report", command.batch.report,
                     "Write one row per input to FILE: CSV, or JSON when FILE ends in .json")
        ->type_name("FILE");
    batch->add_option("--service", batchService, "The service's URL (default " + ServiceUrl + ")")
        ->type_name("URL");

    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // The program's own help lists both commands with all their options.
        const CLI::App* asked = rewrite->parsed() ? rewrite : batch->parsed() ? batch : nullptr;
        out << (asked ? asked->help() : app.help("", CLI::AppFormatMode::All));
        return command;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return command;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << "\n";
        return command;
    } catch (const CLI::ParseError& error) {
        command.exitStatus = UsageError(error.what(), err);
        return command;
    }

    if (rewrite->parsed()) {
        command.kind = CommandLine::Kind::Rewrite;
        command.rewrite.encoding =
            rewriteEncoding.empty() ? defaultEncoding : EncodingNamed(rewriteEncoding);
        command.rewrite.service = rewriteService.empty() ? ServiceUrl : rewriteService;
    } else {
        command.kind = CommandLine::Kind::Batch;
        command.batch.encoding = EncodingNamed(batchEncoding);
        command.batch.service = batchService.empty() ? ServiceUrl : batchService;
        const std::string& report = command.batch.report;
        auto endsWith = [&](std::string_view suffix) {
            return report.size() >= suffix.size() &&
                   base::EqualsIgnoringAsciiCase(
                       std::string_view(report).substr(report.size() - suffix.size()), suffix);
        };
        if (!report.empty() && !endsWith(".csv") && !endsWith(".json")) {
            command.kind = CommandLine::Kind::Done;
            command.exitStatus =
                UsageError("--report: the file name must end in .csv or .json", err);
        }
    }
    return command;
}

#include <cerrno>
#include <cstring>

#include "cli/commands.h"
#include "cli/inputs.h"
#include "generation/article.h"
#include "generation/outcome.h"
#include "generation/output_file.h"
#include "text/codepage.h"

namespace {

// Writes `bytes` to the file whole or not at all, or to `stream` when no file is named.
bool Deliver(const std::string& file, const Bytes& bytes, std::ostream& stream, Console& console,
             const char* what) {
    if (file.empty()) {
        stream.write(reinterpret_cast<const char*>(bytes.data()),
                     static_cast<std::streamsize>(bytes.size()));
        stream.flush();
        return static_cast<bool>(stream);
    }
    errno = 0;
    if (WriteWholeFile(file, bytes)) return true;
    console.err << "chengyi-cli: cannot write the " << what << " to " << file << ": "
                << (errno ? std::strerror(errno) : "unknown error") << "\n";
    return false;
}

}  // namespace

int RunRewriteCommand(const RewriteOptions& options, Console& console) {
    Bytes input;
    if (!ReadInput(options.input, input)) {
        console.err << "chengyi-cli: cannot read the article "
                    << (options.input == "-" ? std::string("from standard input") : options.input)
                    << "\n";
        return kUsageError;
    }
    const Text article = ArticleFromBytes(input, options.encoding);
    const ArticleRun run = RunArticle(article, std::to_string(options.passes), options.service);
    const ArticleResult& result = run.result;

    // A run with a failed pass writes nothing, so that an earlier output stays as it was: a
    // later pass that went on from the empty text would bring the rewrite of nothing.
    if (const int failed = run.FirstFailedPass(); failed > 0) {
        const Failure& failure = run.failures[static_cast<std::size_t>(failed - 1)];
        console.err << "chengyi-cli: pass " << failed << " of " << run.passes
                    << " failed: " << FailureCode(failure.kind) << " ("
                    << GbkToUtf8(DescribeFailure(failure)) << ")\n";
        return 1;
    }
    if (result.rewritten.empty()) {
        console.err << "chengyi-cli: the service gave no rewrite\n";
        return 1;
    }
    Bytes checkData = BytesFromArticle(result.checkData, options.encoding);
    if (options.checkData.empty() && !checkData.empty()) checkData.push_back('\n');
    const bool delivered =
        Deliver(options.output, BytesFromArticle(result.rewritten, options.encoding), console.out,
                console, "rewritten article") &&
        Deliver(options.checkData, checkData, console.err, console, "check data");
    return delivered ? 0 : 1;
}

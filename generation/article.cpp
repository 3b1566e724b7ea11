#include "generation/article.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "json/json_object.h"
#include "text/codepage.h"
#include "text/primitives.h"
#include "text/text_kind.h"
#include "web/web_access.h"

namespace {

// The ideographic space (U+3000) in UTF-8.
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

// Whether the article (UTF-8) holds nothing but blanks and line breaks (ASCII or the
// ideographic space): nothing that the service could rewrite.
bool IsBlankArticle(std::string_view article) {
    for (std::size_t i = 0; i < article.size(); ++i) {
        const char c = article[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (article.substr(i, kIdeographicSpace.size()) == kIdeographicSpace) {
            i += kIdeographicSpace.size() - 1;
            continue;
        }
        return false;
    }
    return true;
}

// Every `part` of a UTF-8 text replaced, byte by byte: no character of UTF-8 holds an ASCII byte,
// so a match is always whole characters (a search of GBK text must step over double bytes,
// whose second byte may be a backslash).
Text ReplaceUtf8(const Text& text, std::string_view part, std::string_view replacement) {
    Text replaced;
    replaced.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(part); at != Text::npos; at = text.find(part, from)) {
        replaced.append(text, from, at - from);
        replaced += replacement;
        from = at + part.size();
    }
    replaced.append(text, from, Text::npos);
    return replaced;
}

// The passes of a run that begins by sending `sent` (UTF-8, line breaks as the service takes
// them).
ArticleRun RunPasses(ArticleRun run, Text sent, const Text& serviceUrl,
                     const std::atomic<bool>* cancel,
                     const std::function<void(const ArticleProgress&)>& progress) {
    JsonObject reply;
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    for (int pass = 1; pass <= run.passes; ++pass) {
        if (cancelled()) {
            run.stopped = true;
            break;
        }
        if (progress) progress({pass, run.passes, false, {}});
        Failure failure;
        Text rewrite;
        try {
            const Text str = EncodeUtf8Article(sent);
            const WebOutcome outcome =
                WebAccessOutcome(serviceUrl, kMethodPost, BuildArticleForm(str, SignArticle(str)),
                                 nullptr, nullptr, cancel);
            // Read from the reply's own UTF-8, so that every character of it is kept.
            const bool parsed = reply.ParseUtf8Owned(Text(BytesView(outcome.body)));
            failure = ReplyFailure(outcome, reply, parsed, IsUtf8(BytesView(outcome.body)));
            // The article's text ends at a zero character, as a box's text does: the next pass
            // would send it cut, and so would an output in GBK.
            if (failure.kind == FailureKind::None) {
                rewrite = reply.GetUtf8Text("str");
                if (rewrite.find('\0') != Text::npos) failure.kind = FailureKind::ZeroInRewrite;
            }
            if (failure.kind == FailureKind::None) {
                // Both outputs come from the reply of this pass alone.
                ArticleResult result;
                result.checkDataUtf8 = reply.GetUtf8Text("ck");
                result.checkData = Utf8ToGbk(result.checkDataUtf8);
                result.reply = rewrite;
                result.rewritten = Utf8ToGbk(result.RewrittenUtf8());
                run.result = std::move(result);
            }
        } catch (const std::bad_alloc&) {
            // Memory that this pass could not have fails the pass, not the program.
            failure = Failure();
            failure.kind = FailureKind::OutOfMemory;
        }
        run.failures.push_back(failure);
        if (progress) progress({pass, run.passes, true, failure});
        if (failure.kind != FailureKind::None) {
            run.stopped = failure.kind == FailureKind::Stopped;
            break;
        }
        run.resultPass = pass;
        // The reply's text goes back as it came, escape pairs included.
        sent = std::move(rewrite);
    }
    return run;
}

}  // namespace

Text ArticleResult::RewrittenUtf8() const { return ReplaceUtf8(reply, LineBreakEscape, "\r\n"); }

ArticleResult GenerateArticle(const Text& article, const Text& passCount, const Text& serviceUrl) {
    return RunArticle(article, passCount, serviceUrl).result;
}

int ArticleRun::FirstFailedPass() const {
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (failures[i].kind != FailureKind::None) return static_cast<int>(i) + 1;
    }
    return 0;
}

ArticleRun RunArticle(const Text& article, const Text& passCount, const Text& serviceUrl,
                      const std::atomic<bool>* cancel,
                      const std::function<void(const ArticleProgress&)>& progress) {
    return RunUtf8Article(GbkToUtf8(article), passCount, serviceUrl, cancel, progress);
}

ArticleRun RunUtf8Article(const Text& article, const Text& passCount, const Text& serviceUrl,
                          const std::atomic<bool>* cancel,
                          const std::function<void(const ArticleProgress&)>& progress) {
    ArticleRun run;
    run.passes = TextToInt(passCount);
    const std::string_view text(article.data(), std::min(article.find('\0'), article.size()));
    if (run.passes >= 1 && IsBlankArticle(text)) {
        run.emptyArticle = true;
        return run;
    }
    Text escaped;
    try {
        // Line breaks travel as the escape pair; a lone CR or LF goes out as it is.
        escaped = ReplaceUtf8(Text(text), "\r\n", LineBreakEscape);
    } catch (const std::bad_alloc&) {
        Failure failure;
        failure.kind = FailureKind::OutOfMemory;
        if (run.passes >= 1) run.failures.push_back(failure);
        return run;
    }
    return RunPasses(std::move(run), std::move(escaped), serviceUrl, cancel, progress);
}

ArticleRun RunArticleFromReply(const Text& reply, const Text& passCount, const Text& serviceUrl,
                               const std::atomic<bool>* cancel,
                               const std::function<void(const ArticleProgress&)>& progress) {
    ArticleRun run;
    run.passes = TextToInt(passCount);
    return RunPasses(std::move(run), reply, serviceUrl, cancel, progress);
}

void OnStartClicked(ArticleBoxes& boxes, const Text& serviceUrl) {
    boxes.SetRewritten(Text());
    boxes.SetCheckData(Text());
    const Text article = boxes.Article();
    const Text passCount = boxes.PassCount();
    const ArticleResult result = GenerateArticle(article, passCount, serviceUrl);
    boxes.SetCheckData(result.checkData);
    boxes.SetRewritten(result.rewritten);
}

#include "generation/article.h"

#include "json/json_object.h"
#include "text/primitives.h"
#include "text/text_kind.h"
#include "web/web_access.h"

namespace {

// Whether the article holds nothing but blanks and line breaks (ASCII or the ideographic
// space): nothing that the service could rewrite.
bool IsBlankArticle(const Text& article) {
    for (std::size_t i = 0; i < article.size(); ++i) {
        const char c = article[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '\xA1' && i + 1 < article.size() && article[i + 1] == '\xA1') {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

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
    ArticleRun run;
    run.passes = TextToInt(passCount);
    if (run.passes >= 1 && IsBlankArticle(article)) {
        run.emptyArticle = true;
        return run;
    }
    JsonObject reply;
    // Line breaks travel as the escape pair; a lone CR or LF goes out as it is.
    Text str = EncodeArticle(ReplaceText(article, "\r\n", LineBreakEscape));
    Text sign = SignArticle(str);
    auto cancelled = [cancel] { return cancel && cancel->load(); };
    for (int pass = 1; pass <= run.passes; ++pass) {
        if (cancelled()) {
            run.stopped = true;
            break;
        }
        if (progress) progress({pass, run.passes, false, {}});
        const WebOutcome outcome = WebAccessOutcome(
            serviceUrl, kMethodPost, BuildArticleForm(str, sign), nullptr, nullptr, cancel);
        const bool parsed = reply.ParseOwned(DecodeReply(outcome.body));
        Failure failure = ReplyFailure(outcome, reply, parsed, IsUtf8(BytesView(outcome.body)));
        // The article's text ends at a zero character, as a box's text does: the next pass
        // would send it cut, and so would an output in UTF-8.
        Text rewrite;
        if (failure.kind == FailureKind::None) {
            rewrite = reply.GetText("str");
            if (rewrite.find('\0') != Text::npos) failure.kind = FailureKind::ZeroInRewrite;
        }
        run.failures.push_back(failure);
        if (progress) progress({pass, run.passes, true, failure});
        if (failure.kind != FailureKind::None) {
            run.stopped = failure.kind == FailureKind::Stopped;
            break;
        }
        // Both outputs come from the reply of this pass alone.
        run.result.checkData = reply.GetText("ck");
        run.result.rewritten = ReplaceText(rewrite, LineBreakEscape, "\r\n");
        run.resultPass = pass;
        // The reply's text goes back as it came, escape pairs included.
        str = EncodeArticle(rewrite);
        sign = SignArticle(str);
    }
    return run;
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

#include "generation/article.h"

#include "json/json_object.h"
#include "text/primitives.h"
#include "web/web_access.h"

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
    JsonObject reply;
    // Line breaks travel as the escape pair; a lone CR or LF goes out as it is.
    Text str = EncodeArticle(ReplaceText(article, "\r\n", LineBreakEscape));
    Text sign = SignArticle(str);
    run.passes = TextToInt(passCount);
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
        Failure failure = ReplyFailure(outcome, reply, parsed);
        run.failures.push_back(failure);
        if (progress) progress({pass, run.passes, true, failure});
        if (failure.kind == FailureKind::Stopped) {
            run.stopped = true;
            break;
        }
        // The reply's text goes back as it came, escape pairs included.
        str = EncodeArticle(reply.GetText("str"));
        sign = SignArticle(str);
    }
    if (run.stopped) return run;
    // Both outputs come from the last reply alone; with no pass, from the empty object.
    run.result.checkData = reply.GetText("ck");
    run.result.rewritten = ReplaceText(reply.GetText("str"), LineBreakEscape, "\r\n");
    return run;
}

void OnStartClicked(ArticleBoxes& boxes, const Text& serviceUrl) {
    boxes.SetRewritten(Text());
    const Text article = boxes.Article();
    const Text passCount = boxes.PassCount();
    const ArticleResult result = GenerateArticle(article, passCount, serviceUrl);
    boxes.SetCheckData(result.checkData);
    boxes.SetRewritten(result.rewritten);
}

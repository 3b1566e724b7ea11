#include "generation/article.h"

#include "json/json_object.h"
#include "text/primitives.h"
#include "web/web_access.h"

ArticleResult GenerateArticle(const Text& article, const Text& passCount, const Text& serviceUrl) {
    JsonObject reply;
    // Line breaks travel as the escape pair; a lone CR or LF goes out as it is.
    Text str = EncodeArticle(ReplaceText(article, "\r\n", LineBreakEscape));
    Text sign = SignArticle(str);
    const int passes = TextToInt(passCount);
    for (int pass = 1; pass <= passes; ++pass) {
        reply.Parse(DecodeReply(WebAccess(serviceUrl, 1, BuildArticleForm(str, sign))));
        // The reply's text goes back as it came, escape pairs included.
        str = EncodeArticle(reply.GetText("str"));
        sign = SignArticle(str);
    }
    // Both outputs come from the last reply alone; with no pass, from the empty object.
    ArticleResult result;
    result.checkData = reply.GetText("ck");
    result.rewritten = ReplaceText(reply.GetText("str"), LineBreakEscape, "\r\n");
    return result;
}

void OnStartClicked(ArticleBoxes& boxes, const Text& serviceUrl) {
    boxes.SetRewritten(Text());
    const Text article = boxes.Article();
    const Text passCount = boxes.PassCount();
    const ArticleResult result = GenerateArticle(article, passCount, serviceUrl);
    boxes.SetCheckData(result.checkData);
    boxes.SetRewritten(result.rewritten);
}

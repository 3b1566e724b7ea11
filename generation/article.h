// The single-article workflow: an article goes to the service once per pass, each pass
// sending the text that the previous reply brought.
#pragma once

#include "generation/protocol.h"
#include "text/types.h"

// The two-character text (5C 6E, a backslash and "n") that stands for a line break inside the
// single-article exchange.
inline const Text LineBreakEscape = "\\n";

// What the last pass brought: its "str" with every escape pair turned back into "\r\n", and
// its "ck". Both empty when no pass ran.
struct ArticleResult {
    Text rewritten;
    Text checkData;
};

// Escapes the article's "\r\n" pairs, encodes and signs it, reads the pass count with
// TextToInt and posts one request per pass to `serviceUrl`, each carrying the previous reply's
// "str" as it came. A failed pass reads as empty text and the next one goes on with it.
ArticleResult GenerateArticle(const Text& article, const Text& passCount,
                              const Text& serviceUrl = ServiceUrl);

// The boxes of the working page that the workflow reads and writes, as GBK text.
class ArticleBoxes {
public:
    virtual ~ArticleBoxes() = default;
    // The article to rewrite.
    virtual Text Article() = 0;
    // The text of the pass-count box.
    virtual Text PassCount() = 0;
    // Replaces the text of the rewritten-article box.
    virtual void SetRewritten(const Text& text) = 0;
    // Replaces the text of the originality-check box.
    virtual void SetCheckData(const Text& text) = 0;
};

// The start button: empties the rewritten-article box, reads the article and the pass count,
// runs GenerateArticle and then writes the check data and, last, the rewritten article. Blocks
// until the last pass is done.
void OnStartClicked(ArticleBoxes& boxes, const Text& serviceUrl = ServiceUrl);

// The single-article workflow: an article goes to the service once per pass, each pass
// sending the text that the previous reply brought.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "generation/outcome.h"
#include "generation/protocol.h"
#include "text/types.h"

// The most passes that one run of either front end sends: each pass is a request the service
// charges for.
inline constexpr int kMaxPasses = 1000;

// The two-character text (5C 6E, a backslash and "n") that stands for a line break inside the
// single-article exchange.
inline const Text LineBreakEscape = "\\n";

// What the last pass brought: its "str" with every escape pair turned back into "\r\n", and
// its "ck", in GBK (a character that GBK lacks as Utf8ToGbk makes it) and in UTF-8 (every
// character kept). All empty when no pass ran.
struct ArticleResult {
    Text rewritten;
    Text checkData;
    Text reply;  // "str" in UTF-8 as it came, escape pairs kept: what a next pass sends
    Text checkDataUtf8;

    // `reply` with every escape pair turned back into "\r\n": the rewrite in UTF-8.
    Text RewrittenUtf8() const;
};

// RunArticle without progress or cancel: its result alone.
ArticleResult GenerateArticle(const Text& article, const Text& passCount,
                              const Text& serviceUrl = ServiceUrl);

// Where a run stands: a pass starting, or a pass that has ended.
struct ArticleProgress {
    int pass = 0;        // 1-based
    int passes = 0;      // the pass count read with TextToInt
    bool ended = false;  // false: the pass is about to send; true: its reply is in
    Failure failure;     // how the pass ended; kind None when it brought a rewrite
};

// What a whole run brought.
struct ArticleRun {
    // What the last pass that brought a rewrite brought; empty when none did.
    ArticleResult result;
    int resultPass = 0;             // that pass (1-based); 0 when none
    int passes = 0;                 // the pass count read with TextToInt
    std::vector<Failure> failures;  // how each pass that was sent ended, in order
    bool stopped = false;           // `cancel` ended the run before its last pass was done
    bool emptyArticle = false;      // the article held nothing to rewrite: nothing was sent

    // The first pass that gave no rewrite (1-based), or 0 when every pass brought one.
    int FirstFailedPass() const;
};

// Escapes the article's "\r\n" pairs, encodes and signs it, reads the pass count with
// TextToInt and posts one request per pass to `serviceUrl`, each carrying the previous reply's
// "str" as it came, every character of it. An article of blanks and line breaks alone is not
// sent. A pass that brings no rewrite ends the run: the next one would send the rewrite of
// nothing. A rewrite that holds a zero character is none (ZeroInRewrite): the article's text
// would end there. Memory that a pass cannot have ends the run with OutOfMemory. `progress`, when
// set, is called on the calling thread as each pass starts and ends. Once `cancel` reads true
// the exchange under way is aborted (within 100 ms) and no further pass is sent. Whichever way
// the run ends, its result is that of the last pass that brought a rewrite.
ArticleRun RunArticle(const Text& article, const Text& passCount,
                      const Text& serviceUrl = ServiceUrl,
                      const std::atomic<bool>* cancel = nullptr,
                      const std::function<void(const ArticleProgress&)>& progress = {});

// RunArticle of an article in UTF-8 (read up to a zero byte), which may hold characters that
// GBK lacks: they go to the service as they are. For text that GBK holds the requests are those
// of RunArticle with its GBK form.
ArticleRun RunUtf8Article(const Text& article, const Text& passCount,
                          const Text& serviceUrl = ServiceUrl,
                          const std::atomic<bool>* cancel = nullptr,
                          const std::function<void(const ArticleProgress&)>& progress = {});

// RunArticle that begins with a text as the service sent it (ArticleResult::reply): it goes out
// as it came, escape pairs and line breaks alike, as every pass after the first sends it. For a
// run of one pass at a time that keeps to the requests of one run of many.
ArticleRun RunArticleFromReply(const Text& reply, const Text& passCount,
                               const Text& serviceUrl = ServiceUrl,
                               const std::atomic<bool>* cancel = nullptr,
                               const std::function<void(const ArticleProgress&)>& progress = {});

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

// The start button: empties both output boxes, reads the article and the pass count, runs
// GenerateArticle and then writes the check data and, last, the rewritten article. Blocks
// until the last pass is done.
void OnStartClicked(ArticleBoxes& boxes, const Text& serviceUrl = ServiceUrl);

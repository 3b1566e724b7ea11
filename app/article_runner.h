// The single-article workflow on a thread of its own, so that the window stays usable while
// the service answers; what it reports arrives on the window's thread.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "generation/article.h"

class ArticleRunner : public QObject {
public:
    // Called on the thread that made the runner: as each pass starts and ends, and once when
    // the run has ended.
    using Progress = std::function<void(const ArticleProgress&)>;
    using Finished = std::function<void(const ArticleRun&)>;

    ArticleRunner(Progress progress, Finished finished, QObject* parent = nullptr);
    // Stops a run under way and waits for its thread: an exchange aborts within 100 ms.
    ~ArticleRunner() override;

    // Starts RunArticle on a new thread; false (and nothing happens) while a run is under way.
    bool Start(const Text& article, const Text& passCount, const Text& serviceUrl);
    // Start with the text of the article box: every character of it goes to the service, those
    // that GBK lacks too (ArticleOfBox).
    bool Start(const QString& article, const Text& passCount, const Text& serviceUrl);
    // Asks the run under way to stop: the exchange under way is aborted and no pass follows.
    void Stop();
    // True from Start until its Finished has been called.
    bool Running() const { return thread_.joinable(); }

private:
    // Starts `run` (RunUtf8Article or RunArticle) on a new thread with the article.
    using Runner = ArticleRun (*)(const Text&, const Text&, const Text&, const std::atomic<bool>*,
                                  const std::function<void(const ArticleProgress&)>&);
    bool StartWith(Runner run, Text article, const Text& passCount, const Text& serviceUrl);
    void End(const ArticleRun& run);

    Progress progress_;
    Finished finished_;
    // Shared with the thread, which may still read it while the runner is destroyed.
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::thread thread_;
};

// The article as the box holds it, in UTF-8 with "\r\n" line breaks: for text that GBK holds,
// the UTF-8 form of what the box's GBK text (TextFromBox) is.
Text ArticleOfBox(const QString& boxText);

// What a box shows of the run's result: the rewrite and the check data with every character of
// the reply, and each line break ("\r\n", a lone "\r" or "\n") one of the box's.
QString RewrittenForBox(const ArticleResult& result);
QString CheckDataForBox(const ArticleResult& result);

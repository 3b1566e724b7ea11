#include "app/article_runner.h"

#include <QMetaObject>

#include <utility>

ArticleRunner::ArticleRunner(Progress progress, Finished finished, QObject* parent)
    : QObject(parent), progress_(std::move(progress)), finished_(std::move(finished)) {}

ArticleRunner::~ArticleRunner() {
    if (!thread_.joinable()) return;
    cancel_->store(true);
    // What the thread still posts is dropped with this object.
    thread_.join();
}

bool ArticleRunner::Start(const Text& article, const Text& passCount, const Text& serviceUrl) {
    if (thread_.joinable()) return false;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, article, passCount, serviceUrl, cancel = cancel_] {
        // The runner outlives this thread (its destructor joins it), so posting to it is safe;
        // the posted calls run on the runner's thread, never here.
        const ArticleRun run = RunArticle(
            article, passCount, serviceUrl, cancel.get(), [this](const ArticleProgress& progress) {
                QMetaObject::invokeMethod(
                    this, [this, progress] { progress_(progress); }, Qt::QueuedConnection);
            });
        QMetaObject::invokeMethod(
            this, [this, run] { End(run); }, Qt::QueuedConnection);
    });
    return true;
}

void ArticleRunner::Stop() {
    if (thread_.joinable()) cancel_->store(true);
}

void ArticleRunner::End(const ArticleRun& run) {
    // The thread has posted its last word and is returning.
    thread_.join();
    finished_(run);
}

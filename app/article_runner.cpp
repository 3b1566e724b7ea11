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

namespace {

// A UTF-8 text with each line break made the box's "\n".
QString BoxOfUtf8(const Text& utf8) {
    QString box = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    box.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    box.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return box;
}

}  // namespace

Text ArticleOfBox(const QString& boxText) {
    QString withBreaks = boxText;
    withBreaks.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return withBreaks.toUtf8().toStdString();
}

QString RewrittenForBox(const ArticleResult& result) { return BoxOfUtf8(result.RewrittenUtf8()); }

QString CheckDataForBox(const ArticleResult& result) { return BoxOfUtf8(result.checkDataUtf8); }

bool ArticleRunner::Start(const Text& article, const Text& passCount, const Text& serviceUrl) {
    return StartWith(RunArticle, article, passCount, serviceUrl);
}

bool ArticleRunner::Start(const QString& article, const Text& passCount, const Text& serviceUrl) {
    if (thread_.joinable()) return false;
    return StartWith(RunUtf8Article, ArticleOfBox(article), passCount, serviceUrl);
}

bool ArticleRunner::StartWith(Runner runArticle, Text article, const Text& passCount,
                              const Text& serviceUrl) {
    if (thread_.joinable()) return false;
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, runArticle, article = std::move(article), passCount, serviceUrl,
                           cancel = cancel_] {
        // The runner outlives this thread (its destructor joins it), so posting to it is safe;
        // the posted calls run on the runner's thread, never here.
        const ArticleRun run = runArticle(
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

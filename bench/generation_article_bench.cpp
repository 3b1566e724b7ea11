// BM_Article         10 passes of a 50 KB article (GenerateArticle) against the same ten
//                    exchanges alone: WebAccess with the very forms that the passes send,
//                    recorded beforehand by running GenerateArticle once against a local peer
//                    that answers as the stand-in does. Counters per pass: ours_ms,
//                    exchange_ms, client_ms (ours beyond the exchange, the median over the
//                    pairs) and client_ratio (client_ms / exchange_ms). Goal: client_ms <= 0.8.
// BM_ArticleSteps    The steps of one pass outside the exchange, each timed alone.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/generation_bench.h"
#include "bench/paired.h"
#include "generation/article.h"
#include "generation/protocol.h"
#include "json/json_object.h"
#include "tests/support/local_peer.h"
#include "text/primitives.h"
#include "tools/api_reply.h"
#include "web/web_access.h"

namespace genbench {
namespace {

constexpr std::size_t kArticleSize = 50 * 1024;
constexpr int kArticlePasses = 10;
constexpr int kArticlePairs = 7;

// The forms that the passes of GenerateArticle send, and what the last one brings: the real
// workflow run once against a local peer that records each form and answers it as the stand-in
// would.
struct ArticleExchange {
    std::vector<Text> forms;
    Text rewritten;
    std::size_t lastReplyBytes = 0;
};

ArticleExchange TraceArticle(const Text& article, int passes) {
    ArticleExchange trace;
    std::mutex mutex;
    test_support::LocalPeer peer([&](const test_support::Request& request, std::size_t) {
        const standin::Reply reply =
            standin::AnswerApi({request.Header("Content-Type").value_or("")}, request.body);
        std::scoped_lock lock(mutex);
        trace.forms.push_back(request.body);
        trace.lastReplyBytes = reply.body.size();
        return test_support::Reply::Full(reply.status, reply.body,
                                         {"Content-Type: " + reply.contentType});
    });
    trace.rewritten =
        GenerateArticle(article, std::to_string(passes), peer.Url("/api.php")).rewritten;
    return trace;
}

void BM_Article(benchmark::State& state) {
    if (!StandinReady(state)) return;
    const Text url = PromptUrl();
    const Text article = GbkText(kArticleSize, 1);
    const ArticleExchange trace = TraceArticle(article, kArticlePasses);
    if (trace.forms.size() != static_cast<std::size_t>(kArticlePasses)) {
        state.SkipWithError("the passes could not be recorded");
        return;
    }
    std::size_t formBytes = 0;
    for (const Text& form : trace.forms) formBytes += form.size();

    std::vector<double> ours, exchange, client, clientRatio;
    int differing = 0;
    int failed = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < kArticlePairs; ++pair) {
            auto start = Clock::now();
            const ArticleResult result =
                GenerateArticle(article, std::to_string(kArticlePasses), url);
            const double oursSeconds = Seconds(Clock::now() - start);
            if (result.rewritten != trace.rewritten) ++differing;

            start = Clock::now();
            for (const Text& form : trace.forms) {
                const Bytes reply = WebAccess(url, kMethodPost, form);
                if (reply.empty()) ++failed;
                benchmark::DoNotOptimize(reply.data());
            }
            const double exchangeSeconds = Seconds(Clock::now() - start);

            ours.push_back(oursSeconds * 1e3 / kArticlePasses);
            exchange.push_back(exchangeSeconds * 1e3 / kArticlePasses);
            client.push_back((oursSeconds - exchangeSeconds) * 1e3 / kArticlePasses);
            clientRatio.push_back((oursSeconds - exchangeSeconds) / exchangeSeconds);
        }
        state.SetIterationTime(paired::Median(ours) * kArticlePasses / 1e3);
    }
    if (failed > 0) state.SkipWithError("an exchange brought no reply");
    state.counters["ours_ms"] = paired::Median(ours);
    state.counters["exchange_ms"] = paired::Median(exchange);
    state.counters["client_ms"] = paired::Median(client);
    state.counters["client_ratio"] = paired::Median(clientRatio);
    state.counters["form_kb"] =
        static_cast<double>(formBytes) / static_cast<double>(trace.forms.size()) / 1024;
    state.counters["reply_kb"] = static_cast<double>(trace.lastReplyBytes) / 1024;
    state.counters["differing_results"] = differing;
    std::printf(
        "GOAL article: client time per pass beyond the exchange %.3f ms (goal <= 0.8 ms), "
        "exchange %.3f ms per pass, %d pairs\n",
        paired::Median(client), paired::Median(exchange), kArticlePairs);
}
BENCHMARK(BM_Article)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ArticleSteps(benchmark::State& state) {
    if (!StandinReady(state)) return;
    const Text url = PromptUrl();
    const Text article = ReplaceText(GbkText(kArticleSize, 1), "\r\n", LineBreakEscape);
    const Text str = EncodeArticle(article);
    const Text sign = SignArticle(str);
    const Text form = BuildArticleForm(str, sign);
    const Bytes reply = WebAccess(url, kMethodPost, form);
    const Text replyText = DecodeReply(reply);
    JsonObject object;
    object.Parse(replyText);
    const Text rewritten = object.GetText("str");
    constexpr int kRepeats = 21;
    for (auto _ : state) {
        state.counters["encode_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(EncodeArticle(article)); });
        state.counters["sign_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(SignArticle(str)); });
        state.counters["form_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(BuildArticleForm(str, sign)); });
        state.counters["decode_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(DecodeReply(reply)); });
        state.counters["parse_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(object.Parse(replyText)); });
        state.counters["get_str_us"] =
            MedianMicros(kRepeats, [&] { benchmark::DoNotOptimize(object.GetText("str")); });
        state.counters["exchange_us"] = MedianMicros(
            kRepeats, [&] { benchmark::DoNotOptimize(WebAccess(url, kMethodPost, form)); });
    }
    state.counters["reply_kb"] = static_cast<double>(reply.size()) / 1024;
    state.counters["str_kb"] = static_cast<double>(rewritten.size()) / 1024;
}
BENCHMARK(BM_ArticleSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

// Starts and joins a thread with the batch's stack size.
}  // namespace
}  // namespace genbench

/*
 * Exercises RunBatch, which sends each input file to a service, writes the rewritten text into
 * that file's output folder and returns one FileResult per input, in input order. Each test makes
 * inputs with MakeInputs and gets settings from Quick. It points them either at a LocalPeer, which
 * answers with scripted replies or a handler, or at a StandIn, which injects faults and delays. It
 * then checks each result's state, attempt count, failure kind and the files on disk. The cases
 * cover which failures each RetryPolicy rule retries, time limits, the jobs limit, interruption,
 * skipping existing outputs, output encodings and a listed file swapped for a link.
 */
#include "cli/batch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "tests/cli/cli_fixture.h"
#include "tests/support/local_peer.h"
#include "tests/support/uploads.h"
#include "text/codepage.h"
#include "tools/json_text.h"

namespace {

using namespace std::chrono_literals;
using cli_test::Fault;
using cli_test::ReadFile;
using cli_test::StandIn;
using cli_test::TempFolder;
using cli_test::WriteFile;
using standin::FaultKind;
using test_support::Reply;
namespace fs = std::filesystem;

// `count` small input files in `folder`/in, and the folder `folder`/out.
std::vector<NativePath> MakeInputs(const TempFolder& folder, int count) {
    // Both folders exist before any run; later checks such as fs::is_empty on the out folder need
    // it to exist even when nothing was written.
    fs::create_directories(folder.Path() / "in");
    fs::create_directories(folder.Path() / "out");
    std::vector<NativePath> files;
    for (int i = 0; i < count; ++i) {
        // TempFolder's operator/ yields a string path, and the index in the name lets tests
        // predict each output as out/fileN.txt.
        files.push_back(folder / ("in/file" + std::to_string(i) + ".txt"));
        // Each file's text differs by its index, so no two uploads carry the same article.
        WriteFile(files.back(), "Article " + std::to_string(i) + ". It has two sentences.\n");
    }
    return files;
}

BatchSettings Quick(const std::string& service) {
    BatchSettings settings;
    settings.service = service;
    // A 10 ms backoff keeps retry waits short, and a 20 s limit is long enough that only tests
    // that lower it see timeouts.
    settings.backoff = 10ms;
    settings.timeout = 20s;
    return settings;
}

// Each of `files` with `out` as its output folder.
std::vector<BatchFile> Into(const std::vector<NativePath>& files, const NativePath& out) {
    std::vector<BatchFile> batch;
    batch.reserve(files.size());
    for (const NativePath& file : files) batch.push_back({file, out, std::nullopt, false});
    return batch;
}

std::vector<FileResult> RunAll(const std::vector<NativePath>& files, const NativePath& out,
                               const BatchSettings& settings) {
    // The flag is const and false, so the run is never interrupted; both callbacks, per finished
    // file and per progress report, are left null.
    const std::atomic<bool> never{false};
    return RunBatch(Into(files, out), settings, never, nullptr, nullptr);
}

TEST(BatchRun, ByDefaultOnlyWhatSurelyDidNotReachTheServiceIsRetried) {
    using Rule = RetryPolicy::Rule;
    // This second reply is a 200 with a "str" member, so any case that is retried gets it on the
    // retry and ends Written.
    const Reply rewritten = Reply::Full(200, standin::JsonObjectOf({{"str", "ok"}}));
    const auto status = [](int code) { return Reply::Full(code, "{\"error\":\"busy\"}"); };
    struct Case {
        const char* name;
        Reply first;  // the answer to the first attempt; a rewrite follows
        Rule rule;
        FailureKind kind;  // of the failure, when it is not retried
        int status;
        bool retried;
    };
    // With retries = 1, a retried case makes exactly 2 requests and an unretried one makes 1.
    // Under SurelyNotReached only 429 and 503 are retried, while 500, 502 and a reset fail at
    // once. MayPass also retries 500, 504 and resets, but still not a 404 or a 200 that lacks a
    // rewrite.
    const std::vector<Case> cases{
        {"429", status(429), Rule::SurelyNotReached, {}, 0, true},
        {"503", status(503), Rule::SurelyNotReached, {}, 0, true},
        {"503 with uncertain ones", status(503), Rule::MayPass, {}, 0, true},
        {"500", status(500), Rule::SurelyNotReached, FailureKind::HttpStatus, 500, false},
        {"500 with uncertain ones", status(500), Rule::MayPass, {}, 0, true},
        // A gateway may fail after the service did the work.
        {"502", status(502), Rule::SurelyNotReached, FailureKind::HttpStatus, 502, false},
        {"504 with uncertain ones", status(504), Rule::MayPass, {}, 0, true},
        {"a reset", Reply().Reset(), Rule::SurelyNotReached, FailureKind::Broken, 0, false},
        {"a reset with uncertain ones", Reply().Reset(), Rule::MayPass, {}, 0, true},
        {"404 with uncertain ones", status(404), Rule::MayPass, FailureKind::HttpStatus, 404,
         false},
        {"no rewrite with uncertain ones", Reply::Full(200, "{\"ck\":\"1\"}"), Rule::MayPass,
         FailureKind::NoRewrite, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer per case keeps request counts and reply order from leaking between cases.
        test_support::LocalPeer peer(std::vector<Reply>{c.first, rewritten});
        ASSERT_TRUE(peer.Listening());
        TempFolder temp;
        const std::vector<NativePath> files = MakeInputs(temp, 1);
        BatchSettings settings = Quick(peer.Url("/api.php"));
        settings.retryRule = c.rule;
        settings.retries = 1;
        const std::vector<FileResult> results = RunAll(files, temp / "out", settings);
        ASSERT_EQ(results.size(), 1u);
        const FileResult& r = results[0];
        // Both the peer's count and the result's attempts are checked, so a retry that was counted
        // but never sent, or the reverse, shows up.
        EXPECT_EQ(peer.RequestCount(), c.retried ? 2u : 1u);
        EXPECT_EQ(r.attempts, c.retried ? 2 : 1);
        if (c.retried) {
            // Printing the failure code makes an unexpected failure readable in the test output.
            EXPECT_EQ(r.state, FileResult::State::Written) << FailureCode(r.outcome.failure.kind);
            continue;
        }
        EXPECT_EQ(r.state, FileResult::State::Failed);
        EXPECT_EQ(r.outcome.failure.kind, c.kind) << FailureCode(r.outcome.failure.kind);
        EXPECT_EQ(r.outcome.failure.status, c.status);
    }

    // No connection at all is retried by default too.
    TempFolder temp;
    const std::vector<NativePath> files = MakeInputs(temp, 1);
    // Nothing listens at this URL, and with the default rule the refused connection is still
    // retried, giving attempts 2.
    BatchSettings settings = Quick(test_support::UnreachableUrl("/api.php"));
    settings.retries = 1;
    const std::vector<FileResult> closed = RunAll(files, temp / "out", settings);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].outcome.failure.kind, FailureKind::CannotConnect);
    EXPECT_EQ(closed[0].attempts, 2);
}

TEST(BatchRun, RetriesSucceedOnceTheServiceRecovers) {
    // faultTimes 2 fails each file's first two uploads. With 3 retries, the third attempt
    // succeeds, so attempts is 3 and one retry goes unused. With 1 retry, both allowed attempts
    // get 500, so the file fails with attempts 2.
    for (int retries : {3, 1}) {
        SCOPED_TRACE(retries);
        standin::ServerOptions options;
        options.faults = {Fault(FaultKind::Http500)};
        options.faultTimes = 2;  // each file's first two uploads get HTTP 500
        StandIn service(options);
        ASSERT_TRUE(service.Running());
        TempFolder temp;
        const std::vector<NativePath> files = MakeInputs(temp, 5);
        BatchSettings settings = Quick(service.Url());
        settings.retryRule = RetryPolicy::Rule::MayPass;  // a 500 may have been done
        settings.retries = retries;
        const std::vector<FileResult> results = RunAll(files, temp / "out", settings);
        ASSERT_EQ(results.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const FileResult& r = results[i];
            // Results line up with inputs by index, so the output name can be derived from i.
            EXPECT_EQ(r.outcome.input, files[i]);
            if (retries >= 2) {
                EXPECT_EQ(r.state, FileResult::State::Written)
                    << FailureCode(r.outcome.failure.kind);
                EXPECT_EQ(r.attempts, 3);
                EXPECT_EQ(r.outcome.output, temp / ("out/file" + std::to_string(i) + ".txt"));
                EXPECT_FALSE(ReadFile(r.outcome.output).empty());
            } else {
                EXPECT_EQ(r.state, FileResult::State::Failed);
                EXPECT_EQ(r.attempts, 2);
                EXPECT_EQ(r.outcome.failure.status, 500);
                // A file whose every attempt failed leaves no output behind.
                EXPECT_FALSE(fs::exists(temp / ("out/file" + std::to_string(i) + ".txt")));
            }
        }
    }
}

TEST(BatchRun, FailuresThatCannotPassAreTriedOnce) {
    struct Case {
        FaultKind fault;
        FailureKind expected;
    };
    // Each fault is a reply that will not change on resending, so every file fails after a single
    // attempt.
    const std::vector<Case> cases{
        {FaultKind::NoStr, FailureKind::NoRewrite},
        {FaultKind::Reason, FailureKind::ServiceReason},
        {FaultKind::NotJson, FailureKind::NotJson},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FailureCode(c.expected));
        standin::ServerOptions options;
        options.faults = {Fault(c.fault)};
        StandIn service(options);
        ASSERT_TRUE(service.Running());
        TempFolder temp;
        const std::vector<NativePath> files = MakeInputs(temp, 3);
        // An earlier output of the same name stays as it was.
        WriteFile(temp / "out/file0.txt", "earlier");
        const std::vector<FileResult> results = RunAll(files, temp / "out", Quick(service.Url()));
        for (const FileResult& r : results) {
            EXPECT_EQ(r.state, FileResult::State::Failed);
            EXPECT_EQ(r.outcome.failure.kind, c.expected);
            EXPECT_EQ(r.attempts, 1);
            // A failed file reports an empty output path.
            EXPECT_TRUE(r.outcome.output.empty());
        }
        EXPECT_EQ(ReadFile(temp / "out/file0.txt"), "earlier");
    }

    // A file that cannot be read is not uploaded at all.
    StandIn service;
    TempFolder temp;
    fs::create_directories(temp.Path() / "out");
    // The missing input fails before any upload, yet it counts as one attempt.
    const std::vector<FileResult> results =
        RunAll({temp / "missing.txt"}, temp / "out", Quick(service.Url()));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome.failure.kind, FailureKind::CannotReadInput);
    EXPECT_EQ(results[0].attempts, 1);
}

TEST(BatchRun, AnAttemptPastItsTimeLimitTimesOutAndIsRetriedOnlyUnderTheRuleThatTakesIt) {
    struct Case {
        RetryPolicy::Rule rule;
        int attempts;
    };
    // A stalled reply becomes TimedOut. SurelyNotReached does not retry it (1 attempt), while
    // MayPass does once (2 attempts).
    for (const Case& c :
         {Case{RetryPolicy::Rule::SurelyNotReached, 1}, Case{RetryPolicy::Rule::MayPass, 2}}) {
        SCOPED_TRACE(c.attempts);
        standin::ServerOptions options;
        options.faults = {Fault(FaultKind::Stall)};
        StandIn service(options);
        ASSERT_TRUE(service.Running());
        TempFolder temp;
        const std::vector<NativePath> files = MakeInputs(temp, 2);
        BatchSettings settings = Quick(service.Url());
        // Each attempt is cut at 300 ms, so elapsed is at least attempts × 300 ms; for MayPass
        // that is at least 600 ms.
        settings.timeout = 300ms;
        settings.retryRule = c.rule;
        settings.retries = 1;
        const auto start = std::chrono::steady_clock::now();
        const std::vector<FileResult> results = RunAll(files, temp / "out", settings);
        const auto took = std::chrono::steady_clock::now() - start;
        for (const FileResult& r : results) {
            EXPECT_EQ(r.state, FileResult::State::Failed);
            EXPECT_EQ(r.outcome.failure.kind, FailureKind::TimedOut);
            EXPECT_EQ(r.attempts, c.attempts);
            EXPECT_GE(r.elapsed, c.attempts * 300ms);
        }
        EXPECT_LT(took, 5s);
        service.Stop();
    }
}

TEST(BatchRun, NoMoreUploadsThanJobsAreInFlightAtOnce) {
    std::mutex mutex;
    int current = 0, most = 0;
    // The handler counts the requests it is working on at once, under the mutex, and records the
    // highest count in most.
    test_support::LocalPeer peer([&](const test_support::Request&, std::size_t) {
        {
            std::scoped_lock lock(mutex);
            most = std::max(most, ++current);
        }
        // The 60 ms sleep happens outside the lock so other handlers can enter and overlap;
        // without it concurrency would hardly show.
        std::this_thread::sleep_for(60ms);
        {
            std::scoped_lock lock(mutex);
            --current;
        }
        return Reply::Full(200, standin::JsonObjectOf({{"str", "ok"}}));
    });
    ASSERT_TRUE(peer.Listening());
    TempFolder temp;
    const std::vector<NativePath> files = MakeInputs(temp, 15);
    BatchSettings settings = Quick(peer.Url("/api.php"));
    settings.jobs = 3;
    int mostShown = 0;
    const std::atomic<bool> never{false};
    const std::vector<FileResult> results =
        RunBatch(Into(files, temp / "out"), settings, never, nullptr,
                 [&](const BatchProgress& p) { mostShown = std::max(mostShown, p.inFlight); });
    for (const FileResult& r : results) EXPECT_EQ(r.state, FileResult::State::Written);
    EXPECT_EQ(peer.RequestCount(), 15u);
    // Requiring exactly 3, not just at most 3, shows the pool really runs all jobs at once.
    EXPECT_EQ(most, 3);
    EXPECT_LE(mostShown, 3);
}

TEST(BatchRun, AnInterruptStopsStartingAndCancelsTheUploadsInFlight) {
    standin::ServerOptions options;
    // Each request is held for 10 s, far longer than the test waits after interrupting.
    options.delay = 10s;
    StandIn service(options);
    ASSERT_TRUE(service.Running());
    TempFolder temp;
    const std::vector<NativePath> files = MakeInputs(temp, 20);
    BatchSettings settings = Quick(service.Url());
    settings.jobs = 4;
    std::atomic<bool> interrupt{false};
    std::chrono::steady_clock::time_point interrupted;
    int finishedCalls = 0;
    // The finish callback counts calls, and the progress callback sets the flag once; the
    // !interrupt guard stops a second trigger.
    const std::vector<FileResult> results = RunBatch(
        Into(files, temp / "out"), settings, interrupt, [&](const FileResult&) { ++finishedCalls; },
        [&](const BatchProgress& p) {
            // Once the four uploads have reached the service, which holds them for 10 s.
            if (!interrupt && p.inFlight == 4 && service.Busiest() == 4) {
                interrupted = std::chrono::steady_clock::now();
                interrupt = true;
            }
        });
    // The 1 s bound against the 10 s delay shows RunBatch cancelled the in-flight uploads instead
    // of waiting for them.
    ASSERT_TRUE(interrupt);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 1s);
    // The aborted uploads fail as stopped; the files never sent did not start and count as
    // no finished file.
    int aborted = 0, notStarted = 0;
    // Every result carries Stopped. One attempt marks an aborted upload, and any other count marks
    // a file never started.
    for (const FileResult& r : results) {
        EXPECT_EQ(r.outcome.failure.kind, FailureKind::Stopped);
        if (r.attempts == 1) {
            ++aborted;
            EXPECT_EQ(r.state, FileResult::State::Failed);
        } else {
            ++notStarted;
            EXPECT_EQ(r.state, FileResult::State::NotStarted);
        }
    }
    // 4 jobs in flight give 4 aborted files, leaving 16 of the 20 not started.
    EXPECT_EQ(aborted, 4);
    EXPECT_EQ(notStarted, 16);
    // The finish callback fired only for the aborted files, not for the ones never started.
    EXPECT_EQ(finishedCalls, 4);
    // A cancelled upload writes nothing to the output folder.
    EXPECT_TRUE(fs::is_empty(temp.Path() / "out"));
}

TEST(BatchRun, ExistingOutputsAreSkippedOnRequestAndUtf8OutputsAreTheGbkOnesReencoded) {
    StandIn service;
    ASSERT_TRUE(service.Running());
    TempFolder temp;
    std::vector<NativePath> files = MakeInputs(temp, 3);
    files.push_back(temp / "in/\xE6\x96\x87\xE7\xAB\xA0.txt");  // 文章.txt
    WriteFile(files.back(), "\xE4\xB8\x80\xE7\xAF\x87\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82");
    // The first run forces GBK into its own folder, giving a reference to compare the UTF-8 run
    // against.
    fs::create_directories(temp.Path() / "gbk");
    BatchSettings gbkSettings = Quick(service.Url());
    gbkSettings.encoding = OutputEncoding::Gbk;
    const std::vector<FileResult> gbk = RunAll(files, temp / "gbk", gbkSettings);

    BatchSettings settings = Quick(service.Url());
    settings.encoding = OutputEncoding::Utf8;
    settings.skipExisting = true;
    // Written after the GBK run and before the UTF-8 run, so skipExisting finds it and must leave
    // it as it is.
    WriteFile(temp / "out/file1.txt", "kept");
    const std::vector<FileResult> utf8 = RunAll(files, temp / "out", settings);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_EQ(gbk[i].state, FileResult::State::Written);
        const std::string name = fs::path(files[i]).filename().string();
        if (i == 1) {
            EXPECT_EQ(utf8[i].state, FileResult::State::Skipped);
            // A skipped file makes no attempt at all.
            EXPECT_EQ(utf8[i].attempts, 0);
            EXPECT_EQ(ReadFile(temp / "out/file1.txt"), "kept");
            continue;
        }
        ASSERT_EQ(utf8[i].state, FileResult::State::Written);
        const std::string written = ReadFile(temp / ("gbk/" + name));
        // The UTF-8 output is exactly the GBK output converted, and bytesOut counts the UTF-8
        // bytes.
        EXPECT_EQ(ReadFile(temp / ("out/" + name)), GbkToUtf8(written));
        EXPECT_EQ(utf8[i].outcome.bytesOut, GbkToUtf8(written).size());
    }
    // No dot-named temporary files are left in the output folder.
    EXPECT_TRUE(cli_test::HiddenNames(temp.Path() / "out").empty());
}

TEST(BatchRun, EachOutputKeepsItsInputsEncodingUnlessOneIsForcedAndGoesToItsOwnFolder) {
    StandIn service;
    ASSERT_TRUE(service.Running());
    TempFolder temp;
    fs::create_directories(temp.Path() / "in");
    const std::string utf8 = temp / "in/utf8.txt";
    const std::string gbk = temp / "in/gbk.txt";
    WriteFile(utf8, "\xE4\xB8\x80\xE7\xAF\x87\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82");  // 一篇文章。
    WriteFile(gbk, "\xD2\xBB\xC6\xAA\xCE\xC4\xD5\xC2\xA1\xA3");
    for (const char* folder : {"same/a", "same/b", "gbk"}) {
        fs::create_directories(temp.Path() / folder);
    }
    const std::atomic<bool> never{false};
    // Each BatchFile names its own output folder, and without a forced encoding each output keeps
    // its input's encoding.
    const std::vector<FileResult> kept = RunBatch(
        {{utf8, temp / "same/a", std::nullopt, false}, {gbk, temp / "same/b", std::nullopt, false}},
        Quick(service.Url()), never, nullptr, nullptr);
    BatchSettings forced = Quick(service.Url());
    forced.encoding = OutputEncoding::Gbk;
    const std::vector<FileResult> allGbk = RunAll({utf8, gbk}, temp / "gbk", forced);
    for (const auto& results : {kept, allGbk}) {
        for (const FileResult& r : results) {
            EXPECT_EQ(r.state, FileResult::State::Written) << FailureCode(r.outcome.failure.kind);
        }
    }
    const std::string utf8Out = ReadFile(temp / "same/a/utf8.txt");
    const std::string gbkOut = ReadFile(temp / "same/b/gbk.txt");
    // The UTF-8 input's output equals the forced-GBK output converted to UTF-8.
    EXPECT_EQ(utf8Out, GbkToUtf8(ReadFile(temp / "gbk/utf8.txt")));
    // The GBK input's output is the same whether its encoding is kept or forced to GBK.
    EXPECT_EQ(gbkOut, ReadFile(temp / "gbk/gbk.txt"));
    EXPECT_NE(utf8Out, ReadFile(temp / "gbk/utf8.txt"));  // the reply holds Chinese text
}

// A file that listing a folder found carries what the listing saw through the pool: a link put
// in its place before its upload is not followed, and the report tells why.
TEST(BatchRun, AListedFileReplacedByALinkBeforeItsUploadFailsWithItsReason) {
    test_support::LocalPeer peer(test_support::EchoReply);
    TempFolder temp;
    const std::vector<NativePath> files = MakeInputs(temp, 2);
    WriteFile(temp / "secret.txt", "private");
    std::vector<BatchFile> batch = Into(files, temp / "out");
    // The identity is taken before file1 is replaced, as a folder listing would have recorded it.
    for (BatchFile& file : batch) file.listed = EntryIdentity(file.input);
    fs::remove(files[1]);
    // file1.txt now is a link to another file; RunBatch compares it with its listed identity and
    // refuses it.
    fs::create_symlink(temp / "secret.txt", files[1]);

    const std::atomic<bool> never{false};
    const std::vector<FileResult> results =
        RunBatch(batch, Quick(peer.Url("/api.php")), never, nullptr, nullptr);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].state, FileResult::State::Written);
    EXPECT_EQ(results[1].state, FileResult::State::Failed);
    // RowOf turns the result into a report row whose reason names the replacement.
    EXPECT_EQ(RowOf(results[1]).reason, "input-replaced");
    // Only file0 was uploaded; the replaced file never reached the peer.
    EXPECT_EQ(peer.RequestCount(), 1u);
    EXPECT_FALSE(fs::exists(temp.Path() / "out" / "file1.txt"));
}

}  // namespace

/*
 * Tests the upload pool end to end against local peers. It covers which failures are retried under
 * each retry rule, the timing of backoff and Retry-After, stopping through Stop or a cancel flag,
 * time-outs, pausing on repeated refusals until Resume, halting after connection failures in a
 * row, skipped jobs, file system syncs, and limits on input size and memory. Each test makes input
 * files through the fixture and sets a PoolPolicy. It then enqueues jobs, waits with a deadline,
 * and checks counts, outcomes, attempt reports, the peer's requests and the out folder. The last
 * two tests run the pool in a forked child to measure peak memory or cap its address space.
 */
#include "generation/upload_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "generation/outcome.h"
#include "generation/output_file.h"
#include "tests/support/local_peer.h"
#include "tests/support/temp_path.h"
#include "tests/support/uploads.h"
#include "text/codepage.h"
#include "tools/json_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::LocalPeer;
using test_support::ReadFile;
using test_support::Reply;
using test_support::Request;
using test_support::RewriteReply;
using test_support::UploadedName;

// Builds a 200 reply whose JSON body holds only an "error" field with the given reason; the tests
// expect the pool to treat it as the service's own refusal (FailureKind::ServiceReason), not as a
// transport failure.
Reply Refusal(const std::string& reason) {
    return Reply::Full(200, standin::JsonObjectOf({{"error", reason}}));
}

// A peer that answers each file by a script of its name: the n-th request for a file gets
// script(name, n), n counting from 1. Requests per file are counted.
class FilePeer {
public:
    using Script = std::function<Reply(const std::string& name, int attempt)>;
    // The handler captures this and reads mutex_ and the maps; peer_ is declared after them, so
    // they are built before it starts answering and destroyed only after it.
    explicit FilePeer(Script script)
        : peer_([this, script = std::move(script)](const Request& request, std::size_t) {
              // Requests are told apart by the uploaded file's name taken from the body, so each
              // file has its own attempt count and time list.
              const std::string name = UploadedName(request.body);
              int attempt;
              {
                  std::scoped_lock lock(mutex_);
                  // A name's count starts at 0 in the map and is incremented first, so the first
                  // request for a file gets attempt 1.
                  attempt = ++attempts_[name];
                  times_[name].push_back(Clock::now());
              }
              // The script runs after the lock is released, so its reply is built without holding
              // mutex_.
              return script(name, attempt);
          }) {}

    std::string Url() const { return peer_.Url("/api.php"); }
    // Uses operator[], so a name never requested reads as 0 attempts and is added to the map.
    int Attempts(const std::string& name) {
        std::scoped_lock lock(mutex_);
        return attempts_[name];
    }
    // Returns a copy of the times taken under the lock, so the test can use it while the peer
    // keeps recording.
    std::vector<Clock::time_point> Times(const std::string& name) {
        std::scoped_lock lock(mutex_);
        return times_[name];
    }
    // Counts every request the peer received, across all file names.
    std::size_t Requests() const { return peer_.RequestCount(); }

private:
    std::mutex mutex_;
    std::map<std::string, int> attempts_;
    std::map<std::string, std::vector<Clock::time_point>> times_;
    LocalPeer peer_;
};

// Each test gets its own temporary folder with "in" for inputs and "out" for outputs, all jobs
// writing into the one "out" folder.
class UploadPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body runs if the temporary folder could not
        // be made.
        ASSERT_TRUE(folder.Made());
        fs::create_directories(folder.Path() / "in");
        fs::create_directories(folder.Path() / "out");
    }

    // Files named by `names` holding their name, and their jobs into the out folder.
    std::vector<UploadJob> Jobs(const std::vector<std::string>& names) {
        std::vector<UploadJob> jobs;
        for (const std::string& name : names) {
            const fs::path input = folder.Path() / "in" / name;
            // The file is truncated and rewritten on each call, so a name reused across loop cases
            // starts with the same content.
            std::ofstream(input, std::ios::binary) << name;
            jobs.push_back(UploadJob{input.string(), (folder.Path() / "out").string(), false});
        }
        return jobs;
    }
    std::vector<UploadJob> Numbered(int count, const std::string& prefix = "") {
        std::vector<std::string> names;
        // For example, Numbered(3, "x") gives x0.txt, x1.txt and x2.txt; a distinct prefix keeps
        // one case's files apart from another's in the shared folders.
        for (int i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i) + ".txt");
        return Jobs(names);
    }

    static PoolPolicy Policy(const std::string& url) {
        PoolPolicy policy;
        policy.upload.serviceUrl = url;
        // A 20 ms backoff keeps tests that retry fast; each test overrides only the fields it
        // checks.
        policy.retry.backoff = 20ms;
        return policy;
    }

    // The outcomes of the pool by file name.
    static std::map<std::string, FileOutcome> ByName(UploadPool& pool) {
        std::map<std::string, FileOutcome> outcomes;
        for (FileOutcome& outcome : pool.TakeOutcomes()) {
            // Outcomes are keyed by the input's file name alone, so two inputs with the same name
            // would keep only the last outcome.
            outcomes[fs::path(outcome.input).filename().string()] = std::move(outcome);
        }
        return outcomes;
    }

    test_support::TempFolder folder{"upload_pool_test"};
};

// Which failures are tried again under each rule, and how often at most.
TEST_F(UploadPoolTest, RetriesOnlyWhatTheRuleAllowsAndAtMostAsOftenAsItSays) {
    struct Case {
        const char* name;
        Reply reply;
        bool surelyNotReached;  // retried in the window
        bool mayPass;           // retried by the command line
    };
    const std::vector<Case> cases = {
        {"429", Reply::Full(429, "busy"), true, true},
        {"502", Reply::Full(502, ""), false, true},
        {"503", Reply::Full(503, ""), true, true},
        {"504", Reply::Full(504, ""), false, true},
        {"500", Reply::Full(500, "oops"), false, true},
        {"500 with a reason", Reply::Full(500, "{\"error\":\"x\"}"), false, true},
        {"reset", Reply().Reset(), false, true},
        {"404", Reply::Full(404, ""), false, false},
        {"the service's reason", Refusal("no"), false, false},
        {"no rewrite", Reply::Full(200, "{\"ck\":\"1\"}"), false, false},
        {"not JSON", Reply::Full(200, "<html>"), false, false},
    };
    // Every case runs once under each rule with a fresh peer and pool, so no count carries over
    // between runs.
    for (const RetryPolicy::Rule rule :
         {RetryPolicy::Rule::SurelyNotReached, RetryPolicy::Rule::MayPass}) {
        const bool window = rule == RetryPolicy::Rule::SurelyNotReached;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (window ? " (window)" : " (command line)"));
            // The peer gives this one reply to every request, so a retried file fails the same way
            // on each attempt.
            LocalPeer peer({c.reply});
            PoolPolicy policy = Policy(peer.Url("/api.php"));
            policy.retry.rule = rule;
            // Two retries allow at most three attempts; pausing on refusals is covered by its own
            // test and is set to 0 here.
            policy.retry.retries = 2;
            policy.refusalsToPause = 0;
            UploadPool pool(policy);
            pool.Enqueue(Jobs({"a.txt"}));
            ASSERT_TRUE(pool.Wait(20s));
            // A retried case spends 1 + 2 = 3 attempts and requests; one that is not retried stops
            // after 1.
            const bool retried = window ? c.surelyNotReached : c.mayPass;
            EXPECT_EQ(peer.RequestCount(), retried ? 3u : 1u);
            const std::vector<FileOutcome> outcomes = pool.TakeOutcomes();
            ASSERT_EQ(outcomes.size(), 1u);
            // Every reply fails, so the file ends Failed whether or not it was retried.
            EXPECT_EQ(outcomes[0].state, FileState::Failed);
            EXPECT_EQ(outcomes[0].attempts, retried ? 3 : 1);
            EXPECT_EQ(pool.Counts().attempts, retried ? 3 : 1);
        }
    }
    // No server at all: retried under both rules.
    const std::string gone = test_support::UnreachableUrl("/api.php");
    PoolPolicy policy = Policy(gone);
    policy.retry.retries = 2;
    // With reportAttempts set, TakeAttempts returns one report per attempt, here three.
    policy.reportAttempts = true;
    UploadPool pool(policy);
    pool.Enqueue(Jobs({"a.txt"}));
    ASSERT_TRUE(pool.Wait(20s));
    const std::vector<AttemptReport> attempts = pool.TakeAttempts();
    ASSERT_EQ(attempts.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(attempts[i].attempt, i + 1);
        EXPECT_EQ(attempts[i].failure.kind, FailureKind::CannotConnect);
        // With two retries, attempts 1 and 2 carry a non-negative wait before the next try and
        // attempt 3 carries a negative one.
        EXPECT_EQ(attempts[i].retryIn.count() >= 0, i < 2) << "only the last one ends the file";
    }
}

TEST_F(UploadPoolTest, ARetryComesAfterItsBackoffAndSucceedsOnceTheServiceRecovers) {
    FilePeer peer([](const std::string& name, int attempt) {
        // Each file's first attempt gets 503, which the default rule retries, and its second gets
        // the rewritten text, so 2 files take 4 attempts.
        return attempt == 1 ? Reply::Full(503, "") : RewriteReply("R:" + name);
    });
    PoolPolicy policy = Policy(peer.Url());
    // A 300 ms backoff with a quarter's spread means the retry comes at least 225 ms after the
    // first request.
    policy.retry.backoff = 300ms;
    UploadPool pool(policy);
    pool.Enqueue(Jobs({"a.txt", "b.txt"}));
    ASSERT_TRUE(pool.Wait(20s));
    for (const std::string name : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(folder.Path() / "out" / name), "R:" + name);
        const auto times = peer.Times(name);
        ASSERT_EQ(times.size(), 2u);
        // 300 ms, a quarter more or less.
        EXPECT_GE(times[1] - times[0], 225ms);
    }
    const PoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.written, 2);
    EXPECT_EQ(counts.attempts, 4);
}

// A reply's Retry-After holds back every upload of the pool, not just the file's own retry.
TEST_F(UploadPoolTest, RetryAfterHoldsBackEveryUploadUntilItHasPassed) {
    // Set on the peer's side and read by the test thread, hence atomic; it shows that the refusal
    // was actually sent.
    std::atomic<bool> refused{false};
    FilePeer peer([&](const std::string& name, int attempt) {
        if (name == "first.txt" && attempt == 1) {
            refused = true;
            // Retry-After of 1 second: the tests below allow 100 ms of slack and accept any gap of
            // 900 ms or more.
            return Reply::Full(429, "slow down", {"Retry-After: 1"});
        }
        return RewriteReply("R:" + name);
    });
    PoolPolicy policy = Policy(peer.Url());
    policy.maxInFlight = 1;  // one after another: the others wait behind the first
    UploadPool pool(policy);
    const auto start = Clock::now();
    pool.Enqueue(Jobs({"first.txt", "second.txt", "third.txt"}));
    ASSERT_TRUE(pool.Wait(20s));
    ASSERT_TRUE(refused);
    const auto refusedAt = peer.Times("first.txt").at(0);
    for (const std::string name : {"second.txt", "third.txt"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(peer.Times(name).size(), 1u);
        EXPECT_GE(peer.Times(name)[0] - refusedAt, 900ms);
    }
    // The refused file's own retry is held back for the same second as the other files.
    EXPECT_GE(peer.Times("first.txt").at(1) - refusedAt, 900ms);
    EXPECT_EQ(pool.Counts().written, 3);
    // The upper bound checks that the pool does not wait much longer than the Retry-After asked.
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(UploadPoolTest, StopAbortsTheUploadsInFlightAndLeavesTheRestUnprocessed) {
    // Every request stalls, so the first four uploads stay in flight until they are aborted.
    LocalPeer peer({Reply().Stall()});
    PoolPolicy policy = Policy(peer.Url("/api.php"));
    policy.maxInFlight = 4;
    UploadPool pool(policy);
    pool.Enqueue(Numbered(20));
    const auto deadline = Clock::now() + 10s;
    while (peer.RequestCount() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(pool.Counts().uploading, 4);

    const auto stopped = Clock::now();
    pool.Stop();
    ASSERT_TRUE(pool.Wait(5s));
    EXPECT_LT(Clock::now() - stopped, 500ms) << "quiet within half a second";
    // Waits a little after Stop so that any upload started late would show in the request count.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.RequestCount(), 4u) << "no upload starts once stopped";

    const PoolCounts counts = pool.Counts();
    EXPECT_TRUE(counts.stopped);
    // All 20 files count as unprocessed, including the 4 that were aborted in flight.
    EXPECT_EQ(counts.unprocessed, 20);
    EXPECT_EQ(counts.InFlight() + counts.waiting, 0);
    EXPECT_EQ(pool.States(), std::vector<FileState>(20, FileState::Unprocessed));
    int aborted = 0;
    for (const FileOutcome& outcome : pool.TakeOutcomes()) {
        EXPECT_EQ(outcome.failure.kind, FailureKind::Stopped);
        // Only the four sent files had an attempt, so the attempts summed over all outcomes come
        // to 4.
        aborted += outcome.attempts;
    }
    EXPECT_EQ(aborted, 4);
    EXPECT_TRUE(fs::is_empty(folder.Path() / "out")) << "nothing half-written";

    // The pool takes new batches afterwards.
    LocalPeer quick({RewriteReply("again")});
    PoolPolicy again = Policy(quick.Url("/api.php"));
    UploadPool next(again);
    next.Enqueue(Jobs({"z.txt"}));
    ASSERT_TRUE(next.Wait(10s));
    EXPECT_EQ(next.Counts().written, 1);
}

TEST_F(UploadPoolTest, ACancelFlagStopsThePoolAsStopDoes) {
    LocalPeer peer({Reply().Stall()});
    std::atomic<bool> cancel{false};
    PoolPolicy policy = Policy(peer.Url("/api.php"));
    policy.maxInFlight = 2;
    // The pool is given the flag's address; setting it to true once two uploads are under way has
    // the same effect as Stop.
    UploadPool pool(policy, &cancel);
    pool.Enqueue(Numbered(6));
    const auto deadline = Clock::now() + 10s;
    while (peer.RequestCount() < 2 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    cancel = true;
    ASSERT_TRUE(pool.Wait(5s));
    EXPECT_TRUE(pool.Counts().stopped);
    EXPECT_EQ(pool.Counts().unprocessed, 6);
}

TEST_F(UploadPoolTest, AnAttemptPastItsTimeLimitTimesOut) {
    FilePeer peer([](const std::string&, int attempt) {
        // The first attempt stalls past the 300 ms limit and the retry is answered, so the file is
        // still written.
        return attempt == 1 ? Reply().Stall() : RewriteReply("late but whole");
    });
    PoolPolicy policy = Policy(peer.Url());
    policy.retry.rule = RetryPolicy::Rule::MayPass;
    policy.attemptTimeout = 300ms;
    policy.reportAttempts = true;
    UploadPool pool(policy);
    pool.Enqueue(Jobs({"a.txt"}));
    ASSERT_TRUE(pool.Wait(20s));
    // The first attempt timed out and was tried again (a slow machine may time out another).
    const std::vector<AttemptReport> attempts = pool.TakeAttempts();
    ASSERT_FALSE(attempts.empty());
    for (const AttemptReport& attempt : attempts) {
        // Every report is expected to be a time-out with a wait before the next attempt, so the
        // successful last attempt adds no report.
        EXPECT_EQ(attempt.failure.kind, FailureKind::TimedOut);
        EXPECT_GE(attempt.retryIn.count(), 0);
    }
    EXPECT_EQ(ReadFile(folder.Path() / "out" / "a.txt"), "late but whole");

    // The window does not retry a time-out: the service may have done the work.
    FilePeer stalled([](const std::string&, int) { return Reply().Stall(); });
    // Policy resets the rule to its default, which does not retry a time-out, so b.txt is sent
    // once and fails.
    policy = Policy(stalled.Url());
    policy.attemptTimeout = 300ms;
    UploadPool window(policy);
    window.Enqueue(Jobs({"b.txt"}));
    ASSERT_TRUE(window.Wait(20s));
    const std::vector<FileOutcome> outcomes = window.TakeOutcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].failure.kind, FailureKind::TimedOut);
    EXPECT_EQ(outcomes[0].state, FileState::Failed);
    EXPECT_EQ(stalled.Attempts("b.txt"), 1);
}

// The same refusal of the service, file after file, pauses the pool: nothing new starts, and
// it goes on only when asked. A different reason in between starts the row again.
TEST_F(UploadPoolTest, RepeatedRefusalsPauseThePoolUntilResumed) {
    FilePeer peer([](const std::string& name, int) {
        // Files starting with x are refused with one reason, those starting with y with another,
        // and the rest are written.
        if (name.starts_with("x")) return Refusal("账户余额不足，请充值后再试");
        if (name.starts_with("y")) return Refusal("另一个原因");
        return RewriteReply("R:" + name);
    });
    PoolPolicy policy = Policy(peer.Url());
    policy.maxInFlight = 1;  // in order
    UploadPool pool(policy);
    std::vector<UploadJob> jobs = Jobs({"x0.txt", "x1.txt", "x2.txt", "x3.txt", "y0.txt", "x4.txt",
                                        "x5.txt", "x6.txt", "x7.txt", "x8.txt", "a.txt", "b.txt"});
    pool.Enqueue(std::move(jobs));
    const auto deadline = Clock::now() + 20s;
    while (pool.Halt().kind == PoolHalt::Kind::None && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const PoolHalt halt = pool.Halt();
    ASSERT_EQ(halt.kind, PoolHalt::Kind::Refused);
    // x0 to x3 make a row of four, y0 breaks it, and x4 to x8 make five in a row, which paused the
    // pool; 10 requests were sent by then.
    EXPECT_EQ(halt.files, 5);
    EXPECT_EQ(halt.failure.kind, FailureKind::ServiceReason);
    // The halt's detail is held in GBK, so it is converted to UTF-8 before it is compared.
    EXPECT_EQ(GbkToUtf8(halt.failure.detail), "账户余额不足，请充值后再试");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(peer.Requests(), 10u) << "nothing new starts while paused";
    EXPECT_TRUE(pool.Busy());
    // a.txt and b.txt still wait, and the pool counts as busy while paused.
    EXPECT_EQ(pool.Counts().waiting, 2);

    pool.Resume();
    ASSERT_TRUE(pool.Wait(20s));
    EXPECT_EQ(pool.Halt().kind, PoolHalt::Kind::None);
    EXPECT_EQ(pool.Counts().written, 2);
    // After Resume only the two waiting files are sent, so 10 + 2 = 12 requests in all.
    EXPECT_EQ(peer.Requests(), 12u);
}

TEST_F(UploadPoolTest, StopWhilePausedLeavesTheWaitingFilesUnprocessed) {
    // Every request gets 403, so the same failure repeats file after file until the pool pauses.
    LocalPeer peer({Reply::Full(403, "forbidden")});
    PoolPolicy policy = Policy(peer.Url("/api.php"));
    policy.maxInFlight = 1;
    UploadPool pool(policy);
    pool.Enqueue(Numbered(8));
    const auto deadline = Clock::now() + 20s;
    while (pool.Halt().kind == PoolHalt::Kind::None && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(pool.Halt().failure.status, 403);
    pool.Stop();
    ASSERT_TRUE(pool.Wait(5s));
    const PoolCounts counts = pool.Counts();
    // Five files failed before the pause; Stop leaves the other 3 of 8 unprocessed, and each
    // failed file sent one request.
    EXPECT_EQ(counts.failed, 5);
    EXPECT_EQ(counts.unprocessed, 3);
    EXPECT_EQ(peer.RequestCount(), 5u);
}

TEST_F(UploadPoolTest, FilesThatCannotConnectOneAfterAnotherStopThePool) {
    const std::string gone = test_support::UnreachableUrl("/api.php");
    PoolPolicy policy = Policy(gone);
    policy.retry.rule = RetryPolicy::Rule::MayPass;
    policy.retry.retries = 1;
    policy.retry.backoff = 10ms;
    // Ten files failing to connect in a row stop the pool; with four in flight a few more may end
    // before the stop, hence at least 10 and fewer than 20.
    policy.cannotConnectToStop = 10;
    policy.maxInFlight = 4;
    UploadPool pool(policy);
    pool.Enqueue(Numbered(200));
    ASSERT_TRUE(pool.Wait(20s));
    const PoolHalt halt = pool.Halt();
    EXPECT_EQ(halt.kind, PoolHalt::Kind::ServiceDown);
    EXPECT_GE(halt.files, 10);
    const PoolCounts counts = pool.Counts();
    EXPECT_TRUE(counts.stopped);
    EXPECT_LT(counts.failed, 20);
    // Every one of the 200 files ends either failed or unprocessed.
    EXPECT_EQ(counts.failed + counts.unprocessed, 200);
}

TEST_F(UploadPoolTest, SkippedJobsAreCountedWithoutBeingSent) {
    LocalPeer peer({RewriteReply("new")});
    UploadPool pool(Policy(peer.Url("/api.php")));
    std::vector<UploadJob> jobs = Jobs({"a.txt", "b.txt", "c.txt"});
    jobs[1].skip = true;
    pool.Enqueue(std::move(jobs));
    ASSERT_TRUE(pool.Wait(10s));
    EXPECT_EQ(peer.RequestCount(), 2u);
    const PoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(counts.written, 2);
    std::map<std::string, FileOutcome> outcomes = ByName(pool);
    EXPECT_EQ(outcomes["b.txt"].state, FileState::Skipped);
    // A skipped job is reported with OutputExists as its reason, is never sent, and writes no
    // output.
    EXPECT_EQ(outcomes["b.txt"].failure.kind, FailureKind::OutputExists);
    EXPECT_FALSE(fs::exists(folder.Path() / "out" / "b.txt"));

    // A batch of skipped files alone is over as soon as its folders are synced.
    std::vector<UploadJob> none = Jobs({"d.txt"});
    none[0].skip = true;
    pool.Enqueue(std::move(none));
    ASSERT_TRUE(pool.Wait(5s));
    // Over() is true once the batch of only skipped files has had its folders synced.
    EXPECT_TRUE(pool.Counts().Over());
    EXPECT_EQ(pool.Counts().skipped, 1);
}

// Bumped by the sync callbacks and reset by the test between cases, hence atomic.
std::atomic<int> fileSystemSyncs{0};
// Counts the call, then really syncs the file system that holds fd through syncfs.
int CountedSync(int fd) {
    ++fileSystemSyncs;
    return ::syncfs(fd);
}
// Counts the call and fails it with EIO without syncing, so the test can check that syncError
// reports the error.
int FailedSync(int) {
    ++fileSystemSyncs;
    errno = EIO;
    return -1;
}

// A long batch syncs its outputs while it runs as well as at its end, and a batch whose sync
// failed says so once it is over.
TEST_F(UploadPoolTest, OutputsAreSyncedWhileTheBatchRunsAndAFailedSyncIsTold) {
    LocalPeer peer({RewriteReply("R")});
    struct Case {
        const char* name;
        int (*sync)(int);
        int files;
        int leastSyncs;
        int error;
    };
    const std::vector<Case> cases = {
        {"a short batch syncs once, at its end", CountedSync, 3, 1, 0},
        {"a long one also on its way", CountedSync, 300, 2, 0},
        {"a failed sync", FailedSync, 3, 1, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fileSystemSyncs = 0;
        // Only the third call is replaced here, by this case's function; the nullptr arguments
        // leave the other two calls as they are.
        SetFileSyncCallsForTesting(nullptr, nullptr, c.sync);
        UploadPool pool(Policy(peer.Url("/api.php")));
        // The case name is the prefix, so each case writes its own files into the shared out
        // folder.
        pool.Enqueue(Numbered(c.files, c.name));
        ASSERT_TRUE(pool.Wait(60s));
        // Passing nullptr as the third call as well drops the replacement after the case.
        SetFileSyncCallsForTesting(nullptr, nullptr, nullptr);
        const PoolCounts counts = pool.Counts();
        EXPECT_TRUE(counts.Over());
        EXPECT_EQ(counts.written, c.files);
        EXPECT_GE(fileSystemSyncs.load(), c.leastSyncs);
        // syncError holds the errno of a failed sync, EIO here, and 0 when every sync succeeded.
        EXPECT_EQ(counts.syncError, c.error);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs `body` in a forked child and gives its exit status and its peak resident size in KiB.
// Under a sanitizer, which measures no size worth telling and does not start threads in a child
// of a process with threads, it runs here.
std::pair<int, long> InChild(const std::function<int()>& body) {
    // Runs the body in this process and reports 0 KiB, since no size is measured here.
    if (kSanitized) return {body(), 0};
    const pid_t child = fork();
    // _exit leaves the child with the body's result and without running exit handlers or the
    // parent's test teardown.
    if (child == 0) _exit(body());
    int status = 0;
    rusage usage{};
    // wait4 gives the exit status and the child's resource use; a failed fork or wait gives -1.
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, 0};
    // A child killed by a signal reports 128 plus the signal number; ru_maxrss is the peak
    // resident size, in KiB on Linux.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// A sparse input of 3 GB among five small files: it is neither read nor sent, and fails with
// its reason; the five are written, and the run stays small.
TEST_F(UploadPoolTest, AnInputOverTheLimitFailsAloneWithoutBeingRead) {
    LocalPeer peer({RewriteReply("R")});
    std::vector<UploadJob> jobs = Jobs({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "big.txt"});
    // truncate makes the file 3 << 30 bytes, 3 GiB, without writing its data.
    ASSERT_EQ(::truncate(jobs.back().input.c_str(), 3LL << 30), 0);
    const PoolPolicy policy = Policy(peer.Url("/api.php"));
    const auto [status, peakKb] = InChild([&] {
        UploadPool pool(policy);
        pool.Enqueue(jobs);
        if (!pool.Wait(60s)) return 2;
        const std::map<std::string, FileOutcome> outcomes = ByName(pool);
        const FileOutcome& big = outcomes.at("big.txt");
        const bool told =
            big.state == FileState::Failed && big.failure.kind == FailureKind::InputTooLarge &&
            GbkToUtf8(DescribeFailure(big.failure)) == "文件过大：3072 MB，上限 64 MB";
        return pool.Counts().written == 5 && told ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(peer.RequestCount(), 5u) << "the large file is not sent";
    EXPECT_FALSE(fs::exists(folder.Path() / "out" / "big.txt"));
    if (!kSanitized) {
        // A peak under 512 MiB shows that the 3 GiB input was never loaded.
        EXPECT_LT(peakKb, 512 * 1024) << "peak memory of the run, KiB";
    }
}

// Memory that one file's job cannot have fails that file with its reason; the process and the
// other files go on.
TEST_F(UploadPoolTest, AnAllocationFailureFailsOneFileNotTheProcess) {
    if (kSanitized) GTEST_SKIP() << "sanitizers reserve address space of their own";
    LocalPeer peer({RewriteReply("R")});
    std::vector<UploadJob> jobs = Jobs({"a.txt", "big.txt", "b.txt"});
    // 60 MiB: within the input limit, beyond the memory the child may take.
    std::ofstream(jobs[1].input, std::ios::binary) << std::string(60 << 20, 'x');
    PoolPolicy policy = Policy(peer.Url("/api.php"));
    // One file at a time, so the large file's memory is not shared with another upload's.
    policy.maxInFlight = 1;
    const auto [status, peakKb] = InChild([&] {
        UploadPool pool(policy);
        // The address space this process has now, and 48 MiB more: room for small files and
        // the threads' stacks, not for the large file.
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        // The first field of /proc/self/statm is the process's total size in pages; times the page
        // size it gives bytes, plus 48 MiB.
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (48 << 20);
        const rlimit space{limit, limit};
        // RLIMIT_AS caps the child's address space, so allocations beyond the cap fail instead of
        // succeeding.
        if (setrlimit(RLIMIT_AS, &space) != 0) return 3;
        pool.Enqueue(jobs);
        if (!pool.Wait(60s)) return 2;
        std::map<std::string, FileOutcome> outcomes = ByName(pool);
        // Each return code marks a different failure: 2 for a time-out, 3 for setrlimit, 4 for the
        // wrong failure kind, 1 for a wrong count.
        if (outcomes["big.txt"].failure.kind != FailureKind::OutOfMemory) return 4;
        return pool.Counts().written == 2 ? 0 : 1;
    });
    (void)peakKb;
    EXPECT_EQ(status, 0);
    // b.txt comes after the large file, so its output shows that the pool went on after the
    // allocation failure.
    EXPECT_EQ(ReadFile(folder.Path() / "out" / "b.txt"), "R");
}

}  // namespace

#include "generation/upload_schedule.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = UploadSchedule::Clock;
using Actions = UploadSchedule::Actions;

const Clock::time_point kStart{std::chrono::hours(1)};

std::vector<UploadJob> Jobs(int count, const std::set<int>& skipped = {}) {
    std::vector<UploadJob> jobs;
    for (int i = 0; i < count; ++i) {
        jobs.push_back({std::to_string(i) + ".txt", "out", skipped.count(i) > 0});
    }
    return jobs;
}

Failure FailureOf(FailureKind kind, int status = 0, int retryAfter = -1, Text detail = Text()) {
    Failure failure;
    failure.kind = kind;
    failure.status = status;
    failure.retryAfter = retryAfter;
    failure.detail = std::move(detail);
    return failure;
}

FileOutcome Ended(FileState state, Failure failure = Failure()) {
    FileOutcome outcome;
    outcome.state = state;
    outcome.failure = std::move(failure);
    return outcome;
}

// A schedule fed by hand: what it asked for so far, and the time of the events.
struct Fed {
    explicit Fed(ScheduleSettings settings) : schedule(std::move(settings)) {}

    void Take(Actions actions) {
        for (const FileRef& file : actions.send) {
            toSend.push_back(file);
            ++sends;
        }
        aborted = aborted || actions.abortInFlight;
        for (FileOutcome& outcome : actions.finished) finished.push_back(std::move(outcome));
        for (AttemptReport& report : actions.attempts) reports.push_back(std::move(report));
        for (int batch : actions.syncEnd) syncs.push_back(batch);
    }
    // Sends the oldest file handed out, and ends its attempt `after` later with `outcome`.
    FileRef SendAndEnd(FileOutcome outcome, Clock::duration after = 10ms) {
        const FileRef file = toSend.front();
        toSend.pop_front();
        schedule.Sent(file, now);
        now += after;
        UploadSchedule::AttemptFacts facts;
        facts.sent = true;
        facts.took = after;
        Take(schedule.AttemptEnded(file, std::move(outcome), facts, now));
        return file;
    }
    void At(Clock::time_point when) {
        now = when;
        Take(schedule.Tick(now));
    }

    UploadSchedule schedule;
    Clock::time_point now = kStart;
    std::deque<FileRef> toSend;
    int sends = 0;
    bool aborted = false;
    std::vector<FileOutcome> finished;
    std::vector<AttemptReport> reports;
    std::vector<int> syncs;
};

ScheduleSettings Fixed(int limit) {
    ScheduleSettings settings;
    settings.limit.fixed = limit;
    settings.retry.backoff = 100ms;
    settings.reportAttempts = true;
    return settings;
}

TEST(UploadScheduleTest, TheRetryRuleTriesAgainOnlyWhatItAllows) {
    struct Case {
        const char* name;
        Failure failure;
        bool surelyNotReached;
        bool mayPass;
    };
    const std::vector<Case> cases = {
        {"no connection", FailureOf(FailureKind::CannotConnect), true, true},
        {"429", FailureOf(FailureKind::HttpStatus, 429), true, true},
        {"503", FailureOf(FailureKind::HttpStatus, 503), true, true},
        {"502", FailureOf(FailureKind::HttpStatus, 502), false, true},
        {"504", FailureOf(FailureKind::HttpStatus, 504), false, true},
        {"500 with a reason", FailureOf(FailureKind::ServiceReason, 500), false, true},
        {"time-out", FailureOf(FailureKind::TimedOut), false, true},
        {"broken", FailureOf(FailureKind::Broken), false, true},
        {"404", FailureOf(FailureKind::HttpStatus, 404), false, false},
        {"the service's reason", FailureOf(FailureKind::ServiceReason, 200), false, false},
        {"no rewrite", FailureOf(FailureKind::NoRewrite, 200), false, false},
        {"cannot write", FailureOf(FailureKind::CannotWriteOutput), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsRetried(RetryPolicy::Rule::SurelyNotReached, c.failure), c.surelyNotReached);
        EXPECT_EQ(IsRetried(RetryPolicy::Rule::MayPass, c.failure), c.mayPass);
    }
}

TEST(UploadScheduleTest, AFileGoesAgainAfterItsPauseAndFailsOnceItsRetriesAreSpent) {
    Fed fed(Fixed(4));
    fed.Take(fed.schedule.AddBatch(Jobs(1), fed.now));
    ASSERT_EQ(fed.toSend.size(), 1u);
    const Failure refused = FailureOf(FailureKind::CannotConnect);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(fed.toSend.size(), 1u);
        EXPECT_EQ(fed.schedule.Attempt(fed.toSend.front()), attempt);
        fed.SendAndEnd(Ended(FileState::Failed, refused));
        ASSERT_EQ(fed.reports.size(), static_cast<std::size_t>(attempt));
        if (attempt == 3) break;
        // 100 ms, then 200 ms, a quarter more or less; nothing goes before.
        const auto pause = fed.reports.back().retryIn;
        EXPECT_GE(pause, 75ms * (1 << (attempt - 1)));
        EXPECT_LE(pause, 125ms * (1 << (attempt - 1)));
        EXPECT_EQ(fed.schedule.Counts(fed.now).retrying, 1);
        fed.At(fed.now + pause - 1ms);
        EXPECT_TRUE(fed.toSend.empty());
        EXPECT_EQ(fed.schedule.NextDue(fed.now), fed.now + 1ms);
        fed.At(fed.now + 1ms);
    }
    EXPECT_EQ(fed.reports.back().retryIn, -1ms);
    ASSERT_EQ(fed.finished.size(), 1u);
    EXPECT_EQ(fed.finished[0].state, FileState::Failed);
    EXPECT_EQ(fed.finished[0].attempts, 3);
    // The batch is over once its folders are synced.
    EXPECT_EQ(fed.syncs, std::vector<int>{1});
    EXPECT_TRUE(fed.schedule.Busy());
    fed.Take(fed.schedule.Synced(1, false, 0, fed.now));
    EXPECT_FALSE(fed.schedule.Busy());
    EXPECT_TRUE(fed.schedule.Counts(fed.now).ended);
}

TEST(UploadScheduleTest, ARetryAfterHoldsBackEveryFileThenLetsThemGoAtTheLimit) {
    Fed fed(Fixed(2));
    fed.Take(fed.schedule.AddBatch(Jobs(6), fed.now));
    EXPECT_EQ(fed.toSend.size(), 2u);
    fed.SendAndEnd(Ended(FileState::Failed, FailureOf(FailureKind::HttpStatus, 429, 3)));
    // One place is free, but nothing goes out for the 3 s asked.
    EXPECT_EQ(fed.toSend.size(), 1u);
    fed.SendAndEnd(Ended(FileState::Written));
    EXPECT_TRUE(fed.toSend.empty());
    fed.At(kStart + 2900ms);
    EXPECT_TRUE(fed.toSend.empty());
    fed.At(kStart + 3010ms);
    // Then two go: the limit's worth, not all five that wait.
    EXPECT_EQ(fed.toSend.size(), 2u);
}

TEST(UploadScheduleTest, TheSameRefusalFileAfterFilePausesUntilResumed) {
    ScheduleSettings settings = Fixed(1);
    settings.refusalsToPause = 3;
    Fed fed(settings);
    fed.Take(fed.schedule.AddBatch(Jobs(8), fed.now));
    const Failure poor = FailureOf(FailureKind::ServiceReason, 200, -1, "no money");
    const Failure other = FailureOf(FailureKind::ServiceReason, 200, -1, "other");
    // Two of one reason, one of another, then three of the first: the row starts again.
    for (const Failure& failure : {poor, poor, other, poor, poor}) {
        fed.SendAndEnd(Ended(FileState::Failed, failure));
        EXPECT_EQ(fed.schedule.Halt().kind, PoolHalt::Kind::None);
    }
    fed.SendAndEnd(Ended(FileState::Failed, poor));
    EXPECT_EQ(fed.schedule.Halt().kind, PoolHalt::Kind::Refused);
    EXPECT_EQ(fed.schedule.Halt().files, 3);
    EXPECT_TRUE(fed.toSend.empty());
    fed.At(fed.now + 10s);
    EXPECT_TRUE(fed.toSend.empty());
    fed.Take(fed.schedule.Resume(fed.now));
    EXPECT_EQ(fed.toSend.size(), 1u);
    EXPECT_EQ(fed.schedule.Halt().kind, PoolHalt::Kind::None);
}

// Files go out in the order of their batches, skipped ones never; each hands out its own job;
// a file that found no descriptor goes first again, and one to be retried behind those that
// wait; a stop ends exactly the files that still wait, in their order.
TEST(UploadScheduleTest, FilesGoInOrderEachWithItsOwnJob) {
    Fed fed(Fixed(1));
    std::vector<UploadJob> first = Jobs(4, {1});
    first[2].outputFolder = "elsewhere";
    first[3].listed = FileIdentity{7, 9};
    fed.Take(fed.schedule.AddBatch(first, fed.now));
    fed.Take(fed.schedule.AddBatch(Jobs(2), fed.now));
    const auto job = [&](const FileRef& file) { return fed.schedule.Job(file); };
    ASSERT_EQ(fed.toSend.size(), 1u);
    EXPECT_EQ(job(fed.toSend.front()).input, "0.txt");
    EXPECT_EQ(job(fed.toSend.front()).outputFolder, "out");
    EXPECT_FALSE(job(fed.toSend.front()).listed.has_value());

    // No descriptor: the same file again, first in line.
    const FileRef file = fed.toSend.front();
    fed.toSend.pop_front();
    UploadSchedule::AttemptFacts facts;
    facts.outOfDescriptors = true;
    fed.Take(fed.schedule.AttemptEnded(file, Ended(FileState::Failed), facts, fed.now));
    ASSERT_EQ(fed.toSend.size(), 1u);
    EXPECT_EQ(fed.toSend.front(), file);
    // Refused: it goes again behind the files that wait.
    fed.SendAndEnd(Ended(FileState::Failed, FailureOf(FailureKind::HttpStatus, 503)));
    ASSERT_EQ(fed.toSend.size(), 1u);
    EXPECT_EQ(job(fed.toSend.front()).input, "2.txt");
    EXPECT_EQ(job(fed.toSend.front()).outputFolder, "elsewhere");
    fed.SendAndEnd(Ended(FileState::Written));
    ASSERT_EQ(fed.toSend.size(), 1u);
    EXPECT_EQ(job(fed.toSend.front()).input, "3.txt");
    ASSERT_TRUE(job(fed.toSend.front()).listed.has_value());
    EXPECT_EQ(*job(fed.toSend.front()).listed, (FileIdentity{7, 9}));
    fed.SendAndEnd(Ended(FileState::Written));
    ASSERT_EQ(fed.toSend.size(), 1u);
    EXPECT_EQ(fed.toSend.front(), (FileRef{2, 0}));
    EXPECT_EQ(job(fed.toSend.front()).input, "0.txt");

    fed.finished.clear();
    fed.Take(fed.schedule.Stop(fed.now));
    // The first batch's file that waited to be retried and the second's that waited.
    std::vector<std::pair<int, std::size_t>> stopped;
    for (const FileOutcome& outcome : fed.finished) {
        EXPECT_EQ(outcome.state, FileState::Unprocessed);
        stopped.emplace_back(outcome.batch, outcome.index);
    }
    const std::vector<std::pair<int, std::size_t>> expected = {{1, 0}, {2, 1}};
    EXPECT_EQ(stopped, expected);
    EXPECT_EQ(fed.schedule.States(),
              (std::vector<FileState>{FileState::Uploading, FileState::Unprocessed}));
}

TEST(UploadScheduleTest, StopEndsWaitingFilesAndAbortsThoseInFlight) {
    struct Case {
        const char* name;
        bool byService;  // files that could not connect, one after another, stop it
    };
    for (const Case c : {Case{"stop", false}, Case{"the service is down", true}}) {
        SCOPED_TRACE(c.name);
        ScheduleSettings settings = Fixed(2);
        settings.retry.retries = 0;
        settings.cannotConnectToStop = 2;
        Fed fed(settings);
        fed.Take(fed.schedule.AddBatch(Jobs(5, {4}), fed.now));
        if (c.byService) {
            fed.SendAndEnd(Ended(FileState::Failed, FailureOf(FailureKind::CannotConnect)));
            fed.SendAndEnd(Ended(FileState::Failed, FailureOf(FailureKind::CannotConnect)));
            EXPECT_EQ(fed.schedule.Halt().kind, PoolHalt::Kind::ServiceDown);
        } else {
            fed.SendAndEnd(Ended(FileState::Written));
            fed.Take(fed.schedule.Stop(fed.now));
        }
        EXPECT_TRUE(fed.aborted);
        // Those in flight end as stopped when their abort comes through.
        ASSERT_FALSE(fed.toSend.empty());
        while (!fed.toSend.empty())
            fed.SendAndEnd(Ended(FileState::Failed, FailureOf(FailureKind::Stopped)));
        EXPECT_TRUE(fed.toSend.empty());
        const PoolCounts counts = fed.schedule.Counts(fed.now);
        EXPECT_TRUE(counts.stopped);
        EXPECT_EQ(counts.skipped, 1);
        EXPECT_EQ(counts.written, c.byService ? 0 : 1);
        EXPECT_EQ(counts.failed, c.byService ? 2 : 0);
        EXPECT_EQ(counts.unprocessed, c.byService ? 2 : 3);
        EXPECT_EQ(counts.Finished(), 5);
        EXPECT_TRUE(fed.toSend.empty());
        EXPECT_EQ(fed.syncs, std::vector<int>{1});
    }
}

// A service of limited capacity, in virtual time: it works on `width` requests at once for
// `delay` each and queues the rest, or refuses with 429 and a Retry-After beyond `refuseBeyond`.
struct Service {
    int width = 8;
    Clock::duration delay = 500ms;
    int refuseBeyond = 0;  // 0: queues everything
    int retryAfter = 1;
};

struct SimulatedRun {
    Clock::duration took{};
    int written = 0;
    int failed = 0;
    int requests = 0;
    int refused = 0;
    int mostInFlight = 0;
};

// Runs a batch of `files` against `service`, each attempt limited to `attemptLimit`.
SimulatedRun Simulate(const Service& service, int files, ScheduleSettings settings,
                      Clock::duration attemptLimit) {
    UploadSchedule schedule(settings);
    SimulatedRun run;
    Clock::time_point now = kStart;
    // Events by time: the end of an attempt (written, refused, timed out).
    struct Event {
        FileRef file;
        int attempt;
        Failure failure;  // None: written
    };
    std::multimap<Clock::time_point, Event> events;
    std::map<std::pair<int, std::size_t>, int> attemptOf;  // the attempt under way per file
    std::map<std::pair<int, std::size_t>, Clock::time_point> sentAt;
    int working = 0;
    std::deque<Event> queue;
    const auto key = [](const FileRef& f) { return std::make_pair(f.batch, f.index); };
    const auto take = [&](Actions actions) {
        for (const FileOutcome& outcome : actions.finished) {
            run.written += outcome.state == FileState::Written;
            run.failed += outcome.state == FileState::Failed;
        }
        for (const int batch : actions.syncMidway) schedule.Synced(batch, true, 0, now);
        for (const int batch : actions.syncEnd) schedule.Synced(batch, false, 0, now);
        for (const FileRef& file : actions.send) {
            schedule.Sent(file, now);
            ++run.requests;
            const int attempt = ++attemptOf[key(file)];
            sentAt[key(file)] = now;
            if (service.refuseBeyond > 0 &&
                working + static_cast<int>(queue.size()) >= service.refuseBeyond) {
                ++run.refused;
                events.emplace(now + 1ms,
                               Event{file, attempt,
                                     FailureOf(FailureKind::HttpStatus, 429, service.retryAfter)});
                continue;
            }
            events.emplace(now + attemptLimit,
                           Event{file, attempt, FailureOf(FailureKind::TimedOut)});
            if (working < service.width) {
                ++working;
                events.emplace(now + service.delay, Event{file, attempt, Failure()});
            } else {
                queue.push_back(Event{file, attempt, Failure()});
            }
        }
        run.mostInFlight = std::max(run.mostInFlight, schedule.InFlight());
    };
    take(schedule.AddBatch(Jobs(files), now));
    while (schedule.Busy()) {
        const Clock::time_point due = schedule.NextDue(now);
        if (events.empty() && due == Clock::time_point::max()) break;
        if (!events.empty() && events.begin()->first <= due) {
            now = events.begin()->first;
            Event event = std::move(events.begin()->second);
            events.erase(events.begin());
            const bool served = event.failure.kind == FailureKind::None;
            if (served) {
                // The service frees its place whether or not the client still waits.
                --working;
                if (!queue.empty()) {
                    ++working;
                    events.emplace(now + service.delay, queue.front());
                    queue.pop_front();
                }
            }
            if (attemptOf[key(event.file)] != event.attempt ||
                sentAt[key(event.file)] == Clock::time_point()) {
                continue;  // an attempt that already ended (timed out, or served after that)
            }
            UploadSchedule::AttemptFacts facts;
            facts.sent = true;
            facts.took = now - sentAt[key(event.file)];
            sentAt[key(event.file)] = Clock::time_point();
            take(schedule.AttemptEnded(
                event.file, Ended(served ? FileState::Written : FileState::Failed, event.failure),
                facts, now));
        } else {
            now = due;
            take(schedule.Tick(now));
        }
    }
    run.took = now - kStart;
    return run;
}

ScheduleSettings Learning() {
    ScheduleSettings settings;
    settings.retry.retries = 2;
    settings.refusalsToPause = 5;
    return settings;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The limit finds the service's width: every file is written, in little more than the time the
// service needs, with few refused requests.
TEST(UploadScheduleTest, TheLimitFindsTheServicesWidth) {
    struct Case {
        const char* name;
        Service service;
        int files;
        Clock::duration attemptLimit;
        double mostOfIdeal;  // the time taken over files / width * delay, at most
        double mostRefused;  // refused requests over files, at most
    };
    const std::vector<Case> cases = {
        {"8 wide, queueing", {8, 500ms, 0, 1}, 800, 20s, 1.2, 0},
        {"8 wide, 429 beyond", {8, 500ms, 8, 1}, 600, 120s, 1.5, 0.2},
        {"8 wide, 429 beyond, no Retry-After", {8, 500ms, 8, 0}, 600, 120s, 1.5, 0.2},
        {"1024 wide, 2 s", {1024, 2s, 0, 1}, 2000, 120s, 2.5, 0},
        {"3 wide, 5 s", {3, 5s, 0, 1}, 60, 120s, 1.3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SimulatedRun run = Simulate(c.service, c.files, Learning(), c.attemptLimit);
        EXPECT_EQ(run.written, c.files);
        const double ideal =
            c.files / static_cast<double>(c.service.width) * Seconds(c.service.delay);
        EXPECT_LE(Seconds(run.took), ideal * c.mostOfIdeal)
            << run.mostInFlight << " at most in flight";
        EXPECT_LE(run.refused, c.files * c.mostRefused);
    }
}

}  // namespace

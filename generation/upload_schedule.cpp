/*
 * Decides what the upload pool does next and keeps the bookkeeping for it. Each entry point
 * (AddBatch, AttemptEnded, Tick, Stop, Resume, Synced) changes the shared state and returns
 * Actions: files to send, outcomes that ended, attempt reports, folder syncs to run and whether to
 * abort what is in flight. Waiting files sit in runs of one batch (waiting_), and retries sit in
 * delayed_ keyed by their due time. The caller is expected to call Sent when a request goes out,
 * AttemptEnded for each file it was told to send, Tick at NextDue, and Synced after each sync it
 * was asked for.
 */
#include "generation/upload_schedule.h"

#include <algorithm>
#include <utility>

namespace {

// The longest pause between two attempts that the backoff alone makes.
constexpr std::chrono::milliseconds kMaxBackoff{30'000};

// These failures feed the streak in Finish that can pause the pool; other failures break the
// streak.
bool IsRefusal(const Failure& failure) {
    return failure.kind == FailureKind::ServiceReason || failure.status == 401 ||
           failure.status == 403 || failure.status == 429;
}

// Whether two refusals are the same: the same reason of the service's own, or the same status.
bool SameRefusal(const Failure& a, const Failure& b) {
    // A reason of the service's own matches only another such reason with the same detail, so a
    // 403 and a service reason are never the same refusal.
    if (a.kind == FailureKind::ServiceReason || b.kind == FailureKind::ServiceReason) {
        return a.kind == b.kind && a.detail == b.detail;
    }
    return a.status == b.status;
}

// Whether an attempt's end tells that the service had more than it takes: it refused the
// request for being busy (429, 503), did not answer in time, or refused the connection.
bool IsOverload(const Failure& failure) {
    // Such ends go to limit_.OnOverload instead of OnReply in AttemptEnded.
    return failure.kind == FailureKind::CannotConnect || failure.kind == FailureKind::TimedOut ||
           failure.status == 429 || failure.status == 503;
}

// The pause that a reply's Retry-After asks for, at most kMaxRetryAfter; zero when it asks for
// none.
std::chrono::milliseconds AskedPause(const Failure& failure) {
    // retryAfter is in seconds: 10 gives 10000 ms, cut to kMaxRetryAfter.
    if (failure.retryAfter <= 0) return std::chrono::milliseconds(0);
    return std::min<std::chrono::milliseconds>(std::chrono::seconds(failure.retryAfter),
                                               kMaxRetryAfter);
}

}  // namespace

// CannotConnect is always retried because nothing reached the service. TimedOut and Broken are
// retried only under MayPass, as the work may have been done. Replies are retried on 429 or 503,
// and on other 5xx only under MayPass. Every other kind is never retried.
bool IsRetried(RetryPolicy::Rule rule, const Failure& failure) {
    const bool mayPass = rule == RetryPolicy::Rule::MayPass;
    switch (failure.kind) {
        case FailureKind::CannotConnect:
            return true;
        case FailureKind::TimedOut:
        case FailureKind::Broken:
            return mayPass;
        case FailureKind::HttpStatus:
        case FailureKind::ServiceReason:
        case FailureKind::NotJson:
        case FailureKind::NoRewrite: {
            // A service that is busy or down for a while refuses with 429 or 503 before doing
            // anything; any other error status may come after the work was done.
            const int status = failure.status;
            if (status == 429 || status == 503) return true;
            return mayPass && status >= 500 && status <= 599;
        }
        default:
            return false;
    }
}

// The backoff doubles for each attempt after the first, up to kMaxBackoff, and is then spread by a
// factor from 0.75 to 1.25. Example: backoff 1000 ms at attempt 3 doubles twice to 4000, giving
// 3000 to 5000 ms. A Retry-After of 10 raises it to 10000 ms. The loop stops doubling at the cap,
// so a large attempt cannot overflow.
std::chrono::milliseconds RetryDelay(const RetryPolicy& policy, int attempt, const Failure& failure,
                                     std::mt19937& random) {
    double delay = static_cast<double>(policy.backoff.count());
    const double most = static_cast<double>(kMaxBackoff.count());
    for (int i = 1; i < attempt && delay < most; ++i) delay *= 2;
    delay = std::min(delay, most);
    std::uniform_real_distribution<double> spread(0.75, 1.25);
    auto pause = std::chrono::milliseconds(static_cast<long long>(delay * spread(random)));
    return std::max(pause, AskedPause(failure));
}

// Every change of a file's state must go through here, so that inState (read by Count and Pending)
// stays equal to the tally of states.
void UploadSchedule::Batch::SetState(std::size_t index, FileState state) {
    --inState[states[index]];
    ++inState[static_cast<std::size_t>(state)];
    states[index] = static_cast<std::uint8_t>(state);
}

// inputs holds all paths end to end, and inputEnds[i] is where file i ends. Example: "ab" and
// "cde" give "abcde" with ends {2, 5}; index 1 reads from 2 for 3 characters, "cde".
NativePath UploadSchedule::Batch::Input(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : inputEnds[index - 1];
    return inputs.substr(begin, inputEnds[index] - begin);
}

// random_ takes the given seed, so the same seed gives the same spread of retry pauses.
UploadSchedule::UploadSchedule(ScheduleSettings settings, std::uint32_t seed)
    : settings_(std::move(settings)), limit_(settings_.limit), random_(seed) {}

// Linear search; null once Forget has dropped the batch, and callers then ignore the event.
UploadSchedule::Batch* UploadSchedule::Find(int number) {
    for (const std::unique_ptr<Batch>& batch : batches_) {
        if (batch->number == number) return batch.get();
    }
    return nullptr;
}

const UploadSchedule::Batch* UploadSchedule::Find(int number) const {
    return const_cast<UploadSchedule*>(this)->Find(number);
}

UploadSchedule::Actions UploadSchedule::AddBatch(std::vector<UploadJob> jobs, Clock::time_point now,
                                                 int* number) {
    Actions actions;
    auto batch = std::make_unique<Batch>();
    // Batch numbers start at 1 and are never reused.
    batch->number = ++batchCount_;
    if (number != nullptr) *number = batch->number;
    const std::size_t total = jobs.size();
    batch->total = total;
    std::size_t length = 0;
    bool listed = false;
    // The first pass sizes inputs for one allocation. listed is only kept when some job has a
    // value.
    for (const UploadJob& job : jobs) {
        length += job.input.size();
        listed = listed || job.listed.has_value();
    }
    batch->inputs.reserve(length);
    batch->inputEnds.reserve(total);
    batch->folderOf.reserve(total);
    if (listed) batch->listed.reserve(total);
    for (UploadJob& job : jobs) {
        batch->inputs += job.input;
        batch->inputEnds.push_back(static_cast<std::uint32_t>(batch->inputs.size()));
        // Jobs of one folder come in runs: the last folder is looked at first.
        std::vector<NativePath>& folders = batch->folders;
        // Folders are stored once each, with folderOf indexing them. Example: A, A, B, A gives
        // folders {A, B} and folderOf {0, 0, 1, 0}.
        auto folder = folders.empty() || folders.back() != job.outputFolder
                          ? std::find(folders.begin(), folders.end(), job.outputFolder)
                          : folders.end() - 1;
        if (folder == folders.end()) {
            folders.push_back(std::move(job.outputFolder));
            folder = folders.end() - 1;
        }
        batch->folderOf.push_back(static_cast<std::uint32_t>(folder - folders.begin()));
        if (listed) batch->listed.push_back(job.listed);
    }
    batch->states.assign(total, static_cast<std::uint8_t>(FileState::Waiting));
    batch->files.resize(total);
    batch->inState[static_cast<std::size_t>(FileState::Waiting)] = static_cast<int>(total);
    batch->started = now;
    // A new batch of an idle pool starts without the refusals of an earlier one.
    if (pending_ == 0) {
        halt_ = PoolHalt();
        streak_ = PoolHalt();
        cannotConnect_ = 0;
    }
    Batch& added = *batch;
    batches_.push_back(std::move(batch));
    // One more for the sync of the batch's folders once its files have ended.
    pending_ += static_cast<int>(total) + 1;
    for (std::size_t index = 0; index < total; ++index) {
        // Skipped jobs end at once but stay in the run; Plan passes over them because they no
        // longer wait.
        if (jobs[index].skip) {
            FileOutcome outcome;
            outcome.input = std::move(jobs[index].input);
            outcome.state = FileState::Skipped;
            outcome.failure.kind = FailureKind::OutputExists;
            Finish(added, index, std::move(outcome), now, actions);
        }
    }
    // Releases the jobs; the batch now holds their data.
    jobs = std::vector<UploadJob>();
    if (total > 0) waiting_.push_back({added.number, 0, total});
    // An empty batch has no file to finish, so its end sync is due at once.
    if (total == 0) added.syncDue = true;
    SyncEnded(actions);
    Plan(now, actions);
    Forget();
    return actions;
}

// A file's started is set only on its first send, so its elapsed time covers every retry.
// filledAtSend is true when at least half the limit is in flight (limit 8, 4 in flight), and it is
// handed to OnReply later.
void UploadSchedule::Sent(FileRef file, Clock::time_point now) {
    Batch* batch = Find(file.batch);
    if (batch == nullptr) return;
    File& state = batch->files[file.index];
    if (state.started == Clock::time_point()) state.started = now;
    Sending& sending = sent_[{file.batch, file.index}];
    sending.sentAt = now;
    sending.inFlightAtSend = ++sending_;
    sending.filledAtSend = inFlight_ * 2 >= limit_.Value();
}

UploadSchedule::Actions UploadSchedule::AttemptEnded(FileRef file, FileOutcome outcome,
                                                     const AttemptFacts& facts,
                                                     Clock::time_point now) {
    Actions actions;
    Batch* found = Find(file.batch);
    if (found == nullptr) return actions;
    Batch& batch = *found;
    File& state = batch.files[file.index];
    // Plan counted the file in flight when it chose it, whether or not its request went out.
    --inFlight_;
    // Only files whose request went out, and that were not stopped, teach the limit; overloads
    // pass the count of requests out now.
    const auto sentFile = sent_.find({file.batch, file.index});
    const bool sent = sentFile != sent_.end();
    Sending sending;
    if (sent) {
        sending = sentFile->second;
        sent_.erase(sentFile);
    }
    Failure& failure = outcome.failure;
    if (sent && failure.kind != FailureKind::Stopped) {
        if (facts.outOfDescriptors || IsOverload(failure)) {
            // A service that refuses for being full takes fewer than are out now.
            const bool busy = failure.status == 429 || failure.status == 503;
            limit_.OnOverload(sending.sentAt, now, sending_, busy);
        } else {
            limit_.OnReply(facts.took, sending.sentAt, sending.inFlightAtSend,
                           sending.filledAtSend);
        }
    }
    if (sent) --sending_;
    // Running out of descriptors did nothing, so the attempt is not counted and the file goes
    // first in line. The limit is told of an overload with the file counted in flight. In a
    // stopped batch the file ends as Unprocessed instead.
    if (facts.outOfDescriptors) {
        if (!batch.stopped) {
            // Nothing was done: the file waits again, first in line, and fewer go at once.
            limit_.OnOverload(now, now, inFlight_ + 1, false);
            batch.SetState(file.index, FileState::Waiting);
            waiting_.push_front({file.batch, file.index, file.index + 1});
            Plan(now, actions);
            return actions;
        }
        outcome.state = FileState::Unprocessed;
        failure = Failure();
        failure.kind = FailureKind::Stopped;
    } else if (sent || failure.kind != FailureKind::Stopped) {
        ++state.attempts;
        ++batch.attempts;
    }
    if (failure.kind == FailureKind::Stopped) outcome.state = FileState::Unprocessed;
    // With retries = 3, failures after attempts 1, 2 and 3 are retried and the fourth is final, so
    // a file gets at most retries + 1 attempts.
    if (outcome.state == FileState::Failed && !batch.stopped &&
        state.attempts <= settings_.retry.retries && IsRetried(settings_.retry.rule, failure)) {
        const std::chrono::milliseconds pause =
            RetryDelay(settings_.retry, state.attempts, failure, random_);
        // holdUntil_ only moves forward, to the latest pause a reply asked for.
        if (failure.retryAfter > 0) holdUntil_ = std::max(holdUntil_, now + AskedPause(failure));
        Report(batch, file.index, outcome, pause, actions);
        batch.SetState(file.index, FileState::Retrying);
        // The file stays Retrying until Tick finds its due time passed.
        delayed_.emplace(now + pause, file);
        Plan(now, actions);
        return actions;
    }
    // A retryIn of -1 marks the report of a final failure.
    Report(batch, file.index, outcome, std::chrono::milliseconds(-1), actions);
    Finish(batch, file.index, std::move(outcome), now, actions);
    SyncEnded(actions);
    Plan(now, actions);
    Forget();
    return actions;
}

// Due retries join the back of the line as one-file runs, unlike files that ran out of
// descriptors, which go first.
UploadSchedule::Actions UploadSchedule::Tick(Clock::time_point now) {
    Actions actions;
    while (!delayed_.empty() && delayed_.begin()->first <= now) {
        const FileRef file = delayed_.begin()->second;
        delayed_.erase(delayed_.begin());
        if (Batch* batch = Find(file.batch)) {
            batch->SetState(file.index, FileState::Waiting);
            waiting_.push_back({file.batch, file.index, file.index + 1});
        }
    }
    Plan(now, actions);
    return actions;
}

// Refusals pause no more after a stop, but a ServiceDown halt stays. Nothing is planned, because
// no file waits now.
UploadSchedule::Actions UploadSchedule::Stop(Clock::time_point now) {
    Actions actions;
    StopAll(now, actions);
    if (halt_.kind == PoolHalt::Kind::Refused) halt_ = PoolHalt();
    streak_ = PoolHalt();
    SyncEnded(actions);
    Forget();
    return actions;
}

// Only a pause for refusals is lifted. The streak restarts, so refusals count from one again.
UploadSchedule::Actions UploadSchedule::Resume(Clock::time_point now) {
    Actions actions;
    if (halt_.kind != PoolHalt::Kind::Refused) return actions;
    halt_ = PoolHalt();
    streak_ = PoolHalt();
    Plan(now, actions);
    return actions;
}

// A midway sync only frees the batch. The final one ends it and takes its last pending. The first
// error is kept. SyncEnded then asks for an end sync held back while a midway sync ran.
UploadSchedule::Actions UploadSchedule::Synced(int number, bool midway, int error,
                                               Clock::time_point now) {
    Actions actions;
    Batch* batch = Find(number);
    if (batch == nullptr) return actions;
    batch->syncing = false;
    if (batch->syncError == 0) batch->syncError = error;
    if (!midway) {
        batch->ended = true;
        batch->endedAt = now;
        --pending_;
    }
    SyncEnded(actions);
    Forget();
    return actions;
}

// The earliest retry, or holdUntil_ while files wait, the pool is not halted and the hold lies
// ahead. max() means nothing is due.
UploadSchedule::Clock::time_point UploadSchedule::NextDue(Clock::time_point now) const {
    Clock::time_point due = Clock::time_point::max();
    if (!delayed_.empty()) due = delayed_.begin()->first;
    if (!waiting_.empty() && halt_.kind == PoolHalt::Kind::None && holdUntil_ > now) {
        due = std::min(due, holdUntil_);
    }
    return due;
}

// Find is not checked, so the file's batch must still be held, as it is while the file is in
// flight.
UploadJob UploadSchedule::Job(FileRef file) const {
    const Batch& batch = *Find(file.batch);
    UploadJob job;
    job.input = batch.Input(file.index);
    job.outputFolder = batch.folders[batch.folderOf[file.index]];
    if (!batch.listed.empty()) job.listed = batch.listed[file.index];
    return job;
}

// The number the coming attempt will have: 1 for the first, 0 once the batch is gone.
int UploadSchedule::Attempt(FileRef file) const {
    const Batch* batch = Find(file.batch);
    return batch == nullptr ? 0 : batch->files[file.index].attempts + 1;
}

// Only the latest batch is counted; its elapsed time stops when it ends.
PoolCounts UploadSchedule::Counts(Clock::time_point now) const {
    PoolCounts counts;
    if (batches_.empty()) return counts;
    const Batch& batch = *batches_.back();
    counts.batch = batch.number;
    counts.total = static_cast<int>(batch.total);
    counts.waiting = batch.Count(FileState::Waiting);
    counts.uploading = batch.Count(FileState::Uploading);
    counts.retrying = batch.Count(FileState::Retrying);
    counts.written = batch.Count(FileState::Written);
    counts.failed = batch.Count(FileState::Failed);
    counts.skipped = batch.Count(FileState::Skipped);
    counts.unprocessed = batch.Count(FileState::Unprocessed);
    counts.attempts = batch.attempts;
    counts.stopped = batch.stopped;
    counts.ended = batch.ended;
    counts.syncError = batch.syncError;
    counts.elapsed = (batch.ended ? batch.endedAt : now) - batch.started;
    return counts;
}

std::vector<FileState> UploadSchedule::States() const {
    std::vector<FileState> states;
    if (batches_.empty()) return states;
    const Batch& batch = *batches_.back();
    states.reserve(batch.total);
    for (const std::uint8_t state : batch.states) states.push_back(static_cast<FileState>(state));
    return states;
}

// Fills free slots from the front of waiting_ until the limit is reached. Runs that are used up,
// or whose batch is gone, are dropped. When the limit has shrunk below inFlight_, nothing starts.
void UploadSchedule::Plan(Clock::time_point now, Actions& actions) {
    if (Held(now)) return;
    const int limit = limit_.Value();
    while (!waiting_.empty() && inFlight_ < limit) {
        Run& run = waiting_.front();
        Batch* batch = run.next < run.end ? Find(run.batch) : nullptr;
        if (batch == nullptr) {
            waiting_.pop_front();
            continue;
        }
        const FileRef file{run.batch, run.next++};
        // A file of the run that ended meanwhile (skipped, or stopped) waits no more.
        if (batch->State(file.index) != FileState::Waiting) continue;
        batch->SetState(file.index, FileState::Uploading);
        ++inFlight_;
        actions.send.push_back(file);
    }
}

// Only failed outcomes are reported, with the count of attempts so far as the attempt number.
void UploadSchedule::Report(const Batch& batch, std::size_t index, const FileOutcome& outcome,
                            std::chrono::milliseconds retryIn, Actions& actions) const {
    if (!settings_.reportAttempts || outcome.state != FileState::Failed) return;
    AttemptReport report;
    report.batch = batch.number;
    report.index = index;
    report.input = outcome.input;
    report.attempt = batch.files[index].attempts;
    report.failure = outcome.failure;
    report.retryIn = retryIn;
    actions.attempts.push_back(std::move(report));
}

void UploadSchedule::Finish(Batch& batch, std::size_t index, FileOutcome&& outcome,
                            Clock::time_point now, Actions& actions) {
    const File& file = batch.files[index];
    outcome.batch = batch.number;
    outcome.index = index;
    outcome.attempts = file.attempts;
    // A file never sent (skipped or stopped while waiting) has no elapsed time.
    if (file.started != Clock::time_point()) {
        outcome.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - file.started);
    }
    // The rows of refusals and of files that could not connect.
    if (outcome.state == FileState::Written || outcome.state == FileState::Failed) {
        const Failure& failure = outcome.failure;
        if (outcome.state == FileState::Failed && IsRefusal(failure)) {
            if (streak_.kind == PoolHalt::Kind::Refused && SameRefusal(streak_.failure, failure)) {
                ++streak_.files;
            } else {
                streak_ = PoolHalt{PoolHalt::Kind::Refused, failure, 1};
            }
            // The streak holds the latest refusal, so a pause shows its details.
            streak_.failure = failure;
            if (settings_.refusalsToPause > 0 && streak_.files >= settings_.refusalsToPause &&
                halt_.kind == PoolHalt::Kind::None && !batch.stopped) {
                halt_ = streak_;
            }
        } else {
            streak_ = PoolHalt();
        }
        if (outcome.state == FileState::Failed && failure.kind == FailureKind::CannotConnect) {
            ++cannotConnect_;
        } else {
            cannotConnect_ = 0;
        }
    }
    batch.SetState(index, outcome.state);
    // Example: with outputsPerMidwaySync 100, the 100th output written since the last sync asks
    // for one. None is asked while a sync runs or once no file of the batch is pending, since the
    // end sync covers those.
    if (outcome.state == FileState::Written && ++batch.unsynced >= settings_.outputsPerMidwaySync &&
        settings_.outputsPerMidwaySync > 0 && !batch.syncing && batch.Pending() > 0) {
        batch.syncing = true;
        batch.unsynced = 0;
        actions.syncMidway.push_back(batch.number);
    }
    actions.finished.push_back(std::move(outcome));
    // Once the batch has no pending file, its end sync is due; SyncEnded asks for it.
    if (batch.Pending() == 0) batch.syncDue = true;
    --pending_;
    // StopAll calls back into Finish, but the halt is no longer None then, so it does not run
    // again.
    if (settings_.cannotConnectToStop > 0 && cannotConnect_ >= settings_.cannotConnectToStop &&
        halt_.kind == PoolHalt::Kind::None) {
        halt_ =
            PoolHalt{PoolHalt::Kind::ServiceDown, actions.finished.back().failure, cannotConnect_};
        StopAll(now, actions);
    }
}

// Batches with pending files are marked stopped. Still-waiting files and delayed retries end as
// Unprocessed. Files in flight end later through AttemptEnded, with an abort asked for.
void UploadSchedule::StopAll(Clock::time_point now, Actions& actions) {
    bool open = false;
    for (const std::unique_ptr<Batch>& batch : batches_) {
        if (batch->Pending() > 0) {
            batch->stopped = true;
            open = true;
        }
    }
    if (!open) return;
    std::vector<FileRef> left;
    for (const Run& run : waiting_) {
        const Batch* batch = Find(run.batch);
        if (batch == nullptr) continue;
        for (std::size_t index = run.next; index < run.end; ++index) {
            if (batch->State(index) == FileState::Waiting) left.push_back({run.batch, index});
        }
    }
    for (const auto& [due, file] : delayed_) left.push_back(file);
    waiting_.clear();
    delayed_.clear();
    // In the order of the batches, so that the outcomes read as the files were given.
    std::sort(left.begin(), left.end(), [](const FileRef& a, const FileRef& b) {
        return a.batch != b.batch ? a.batch < b.batch : a.index < b.index;
    });
    for (const FileRef& file : left) {
        Batch* batch = Find(file.batch);
        if (batch == nullptr) continue;
        FileOutcome outcome;
        outcome.input = batch->Input(file.index);
        outcome.state = FileState::Unprocessed;
        outcome.failure.kind = FailureKind::Stopped;
        Finish(*batch, file.index, std::move(outcome), now, actions);
    }
    if (inFlight_ > 0) actions.abortInFlight = true;
}

// A batch whose sync is running is asked for later, when Synced calls here again.
void UploadSchedule::SyncEnded(Actions& actions) {
    for (const std::unique_ptr<Batch>& batch : batches_) {
        if (batch->syncDue && !batch->syncing && !batch->ended) {
            batch->syncing = true;
            actions.syncEnd.push_back(batch->number);
        }
    }
}

// Ended batches go only from the front, and at least one stays, so Counts and States still show
// the latest batch.
void UploadSchedule::Forget() {
    while (batches_.size() > 1 && batches_.front()->ended) batches_.pop_front();
}

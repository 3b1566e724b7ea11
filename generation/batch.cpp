#include "generation/batch.h"

#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "base/no_destructor.h"
#include "base/open_files.h"
#include "generation/output_file.h"
#include "json/json_object.h"
#include "text/primitives.h"
#include "web/web_access.h"

namespace {

using namespace std::chrono_literals;

// Descriptors that one upload may hold at once: its socket, and for a moment the input or the
// output file or the resolver's pair.
constexpr int kDescriptorsPerUpload = 2;
// Descriptors kept free for the rest of the program (the window, its libraries, the log).
constexpr int kReservedDescriptors = 32;
// Spare descriptors that a failed exchange must still find for its failure to count as the
// service's; fewer mean the process ran out of them, and the file waits instead.
constexpr int kDescriptorProbe = 4;
// How long a file waits before it is tried again when the process has run out of descriptors
// and no other upload is under way whose end would free some.
constexpr auto kOutOfDescriptorsPause = 20ms;
// How often the pool looks at its uploads while files wait, and the age of an upload from
// which the service counts as slow to answer.
constexpr auto kPoolTick = 50ms;
constexpr auto kSlowUpload = 100ms;
// The share of one core that the process may have used over a tick for more workers to be
// started: a process that is busy would only share its time among more of them.
constexpr double kBusyShare = 0.5;

using Clock = std::chrono::steady_clock;

// One batch: its number, its counts and the folders whose abandoned hidden files it has
// removed.
struct Batch {
    int number = 0;
    int total = 0;  // guarded by the workers' mutex, as are the two below
    int written = 0;
    int failed = 0;
    Text serviceUrl;
    NativePath startFolder;  // the save directory when it started
    std::mutex cleanMutex;
    std::vector<NativePath> cleaned;  // guarded by cleanMutex

    // Removes, once per batch and folder, the hidden files that killed writers left there.
    void Clean(const NativePath& folder) {
        if (folder.empty()) return;
        std::scoped_lock lock(cleanMutex);
        if (std::find(cleaned.begin(), cleaned.end(), folder) != cleaned.end()) return;
        cleaned.push_back(folder);
        RemoveAbandonedTemporaryFiles(folder);
    }
};

// One file of a batch, waiting for or owned by a worker: imported file `index`, or `path`
// when the index is 0.
struct Job {
    std::shared_ptr<Batch> batch;
    int index = 0;
    NativePath path;
    Clock::time_point started{};  // when a worker first took it
};

// The workers of every batch. Workers are detached: nothing ever joins them. Each takes the
// next waiting job until none is left; there are never more of them than uploads may be in
// flight (`allowed`), nor than the pool's size (`size`).
//
// The pool starts with kQuickWorkers. A service that answers at once keeps them busy and the
// processor with them, and more threads would only cost their making and switching. While
// files wait, the supervisor thread looks every kPoolTick: when an upload has waited for its
// reply for kSlowUpload or longer and the process is mostly idle, the service is slow and the
// pool doubles, so that every file is soon in flight; when the uploads are quick again, it
// halves, down to kQuickWorkers.
struct Workers {
    std::mutex mutex;
    std::condition_variable idle;
    int pending = 0;           // jobs not yet finished, waiting ones included
    int running = 0;           // threads started and not ended
    int uploading = 0;         // jobs that a thread is working on
    int threadLimit = 0;       // LimitWorkerThreadsForTesting
    int descriptorBound = 1;   // uploads in flight that the limit of open files allows
    int allowed = 1;           // the same, lowered for a while when descriptors ran out
    int size = kQuickWorkers;  // the pool's size: workers that may run now
    std::multiset<Clock::time_point> uploadsSince;  // when each upload under way started
    bool supervised = false;                        // the supervisor thread runs
    std::condition_variable jobsQueued;             // wakes the supervisor
    std::deque<Job> waiting;
    int batches = 0;                    // number of the latest batch
    std::shared_ptr<Batch> latest;      // the latest batch
    std::vector<FileOutcome> outcomes;  // finished since TakeFileOutcomes last took them
};

// Never destroyed, for the same reason as the shared state: workers may outlive main.
Workers& TheWorkers() {
    static base::NoDestructor<Workers> workers;
    return *workers;
}

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Whether the process is (nearly) out of descriptors now: fewer than kDescriptorProbe can be
// opened.
bool DescriptorsScarce() {
    int probes[kDescriptorProbe];
    int opened = 0;
    bool scarce = false;
    for (; opened < kDescriptorProbe; ++opened) {
        probes[opened] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probes[opened] < 0) {
            scarce = IsOutOfDescriptors(errno);
            break;
        }
    }
    for (int i = 0; i < opened; ++i) ::close(probes[i]);
    return scarce;
}

// Descriptors open in this process now.
int OpenDescriptors() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) return 0;
    int count = 0;
    while (const dirent* entry = ::readdir(listing)) count += entry->d_name[0] != '.';
    ::closedir(listing);
    return count;
}

// The uploads that may be in flight at once within the limit of open files: what the soft
// limit leaves beyond the descriptors open now and a reserve, at kDescriptorsPerUpload each.
int DescriptorBound() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
    const long soft = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 24));
    const long reserve = std::max<long>(kReservedDescriptors, soft / 16);
    const long free = soft - OpenDescriptors() - reserve;
    return static_cast<int>(std::max<long>(1, free / kDescriptorsPerUpload));
}

// How one attempt at a file ended.
enum class Attempt { Finished, OutOfDescriptors };

// The system's words for error number `error`, untranslated ASCII, as GBK text.
Text SystemReason(int error) {
    const char* words = ::strerrordesc_np(error);
    return words != nullptr ? Text(words) : "error " + std::to_string(error);
}

Failure FailureOf(FailureKind kind, Text detail = Text()) {
    Failure failure;
    failure.kind = kind;
    failure.detail = std::move(detail);
    return failure;
}

// One attempt at UploadFile into `outcome` (whose `input` is set). OutOfDescriptors when the
// process ran out of descriptors before the job was done: nothing was written, and the job
// can be tried again as it is.
Attempt UploadOnce(FileOutcome& outcome, const std::function<NativePath()>& saveDirectory,
                   const Text& serviceUrl, const std::atomic<bool>* cancel, Batch* batch) {
    const NativePath& input = outcome.input;
    outcome.output.clear();
    outcome.bytesIn = outcome.bytesOut = 0;
    // The name is searched in the GBK form of the path, character by character, so that a
    // separator byte inside a double-byte character is never taken for one. The output keeps
    // the native name, which holds what GBK cannot.
    const Text pathText = PathText(input);
    const int separator = FindLastText(pathText, "/");
    const Text name = RightText(pathText, static_cast<int>(pathText.size()) - separator);
    const auto nativeSlash = input.rfind('/');
    const NativePath nativeName =
        nativeSlash == NativePath::npos ? input : input.substr(nativeSlash + 1);

    // A file that has gone, is no regular file or cannot be read is not uploaded: the reply
    // to nothing would replace an earlier output of that name.
    InputRead read = ReadInputFile(input);
    if (!read.content) {
        if (IsOutOfDescriptors(read.error)) return Attempt::OutOfDescriptors;
        outcome.failure = FailureOf(FailureKind::CannotReadInput, SystemReason(read.error));
        return Attempt::Finished;
    }
    outcome.bytesIn = read.content->size();
    Text headers = UploadHeaders;
    Bytes body = BuildUploadBody(name, *read.content);
    read.content.reset();  // only the body is needed from here on
    WebOutcome exchange =
        WebAccessOutcome(serviceUrl, kMethodPost, Text(), &headers, &body, cancel);
    body = Bytes();
    // An exchange that could not connect because no socket could be had is tried again later.
    // The socket's own error tells; the look at the descriptors left covers the library's other
    // handles (a name lookup's), which tell nothing, while the shortage lasts.
    if (exchange.failure == WebFailure::CannotConnect &&
        (IsOutOfDescriptors(exchange.socketError) || DescriptorsScarce())) {
        return Attempt::OutOfDescriptors;
    }

    // A failed exchange, or a reply without "str", leaves any earlier output in place. Each
    // form of the reply is released as soon as the next one is made.
    Text output;
    {
        JsonObject object;
        // The reply's bytes go as soon as the GBK form is made; the object takes that form over
        // and releases it once the engine holds it. A large reply is thus never held in more
        // than two forms at once outside the engine.
        Text replyText = DecodeReply(exchange.body);
        exchange.body = Bytes();
        const bool parsed = object.ParseOwned(std::move(replyText));
        if (!parsed || !object.HasMember("str")) {
            outcome.failure = ReplyFailure(exchange, object, parsed);
            // A reply that carries "str" but comes with a fault is written all the same; one
            // without it always has a reason.
            if (outcome.failure.kind == FailureKind::None)
                outcome.failure.kind = FailureKind::NoRewrite;
            return Attempt::Finished;
        }
        output = object.GetText("str");
    }

    // The save directory as it is now that the reply is here. Emptied meanwhile, it names no
    // folder: the output is dropped rather than written to the root folder.
    const NativePath directory = saveDirectory();
    if (directory.empty() || nativeName.empty()) {
        outcome.failure = FailureOf(FailureKind::CannotWriteOutput, EmptySaveDirectoryMessage);
        return Attempt::Finished;
    }
    if (batch != nullptr) batch->Clean(directory);
    const NativePath path = (directory == "/" ? NativePath() : directory) + "/" + nativeName;
    const int error = WriteOutputFile(path, output);
    if (IsOutOfDescriptors(error)) return Attempt::OutOfDescriptors;
    if (error == ECANCELED) {
        outcome.failure = FailureOf(FailureKind::Stopped);
    } else if (error != 0) {
        outcome.failure = FailureOf(FailureKind::CannotWriteOutput, SystemReason(error));
    } else {
        outcome.failure = Failure();
        outcome.output = path;
        outcome.bytesOut = output.size();
    }
    return Attempt::Finished;
}

// UploadFile for a batch's job; OutOfDescriptors puts the job back to wait.
Attempt RunJob(Job& job, FileOutcome& outcome) {
    job.batch->Clean(job.batch->startFolder);
    outcome.batch = job.batch->number;
    if (job.index > 0) {
        const std::optional<NativePath> path = ImportedFile(job.index);
        // The list was replaced by a shorter one since the batch started.
        if (!path) {
            outcome.failure = FailureOf(FailureKind::CannotReadInput);
            return Attempt::Finished;
        }
        outcome.input = *path;
    } else {
        outcome.input = job.path;
    }
    return UploadOnce(outcome, &SaveDirectory, job.batch->serviceUrl, nullptr, job.batch.get());
}

void* WorkerMain(void*);

// Starts a thread that nothing joins, running `main`, with a stack of `stackSize` bytes (0 for
// the system's own size); false when the system refuses it.
bool StartDetached(void* (*main)(void*), std::size_t stackSize) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, main, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

// Starts up to `count` more workers while fewer run than the waiting jobs need and the limits
// allow; stops at the first thread that the system refuses (the jobs wait for a running one).
void StartWorkers(int count) {
    Workers& workers = TheWorkers();
    for (int i = 0; i < count; ++i) {
        {
            std::scoped_lock lock(workers.mutex);
            const int needed = workers.uploading + static_cast<int>(workers.waiting.size());
            if (workers.running >= std::min({needed, workers.allowed, workers.size})) return;
            if (workers.threadLimit > 0 && workers.running >= workers.threadLimit) return;
            ++workers.running;
        }
        if (!StartDetached(WorkerMain, kWorkerStackSize)) {
            std::scoped_lock lock(workers.mutex);
            --workers.running;
            return;
        }
    }
}

void* WorkerMain(void*) {
    Workers& workers = TheWorkers();
    // Each new worker starts up to two more, so that a large batch gets its workers quickly
    // without the button's handler starting them one by one.
    StartWorkers(2);
    for (;;) {
        Job job;
        const Clock::time_point taken = Clock::now();
        std::multiset<Clock::time_point>::iterator since;
        {
            std::scoped_lock lock(workers.mutex);
            // A worker beyond what may be in flight now or beyond the pool's size ends; at
            // least one stays while jobs wait.
            if (workers.waiting.empty() ||
                workers.running > std::min(workers.allowed, workers.size)) {
                --workers.running;
                return nullptr;
            }
            job = std::move(workers.waiting.front());
            workers.waiting.pop_front();
            ++workers.uploading;
            since = workers.uploadsSince.insert(taken);
        }
        if (job.started == Clock::time_point()) job.started = taken;
        FileOutcome outcome;
        const Attempt attempt = RunJob(job, outcome);
        outcome.elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - job.started);
        bool pause = false;
        {
            std::scoped_lock lock(workers.mutex);
            --workers.uploading;
            workers.uploadsSince.erase(since);
            if (attempt == Attempt::OutOfDescriptors) {
                // The job waits again, first in line. No more uploads run at once than were
                // under way when descriptors ran out, until others have ended.
                workers.waiting.push_front(std::move(job));
                workers.allowed = std::max(1, workers.uploading);
                pause = workers.uploading == 0;
            } else {
                ++(outcome.failure.kind == FailureKind::None ? job.batch->written
                                                             : job.batch->failed);
                workers.outcomes.push_back(std::move(outcome));
                if (--workers.pending == 0) workers.idle.notify_all();
                if (workers.allowed < workers.descriptorBound) ++workers.allowed;
            }
        }
        if (pause) std::this_thread::sleep_for(kOutOfDescriptorsPause);
        if (attempt == Attempt::Finished) StartWorkers(1);
    }
}

// CPU time of the whole process so far.
Clock::duration ProcessCpuTime() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Sizes the pool while files wait, as Workers says; sleeps while none does.
void* SupervisorMain(void*) {
    Workers& workers = TheWorkers();
    // The process's processor time and the time of day at the last look, taken together, so
    // that the share of a core used covers the very span it is divided by: the time spent
    // starting workers after a look counts in the next one.
    Clock::duration cpuBefore = ProcessCpuTime();
    Clock::time_point wallBefore = Clock::now();
    std::unique_lock lock(workers.mutex);
    for (;;) {
        if (workers.waiting.empty()) {
            workers.jobsQueued.wait(lock, [&] { return !workers.waiting.empty(); });
            cpuBefore = ProcessCpuTime();
            wallBefore = Clock::now();
        }
        workers.jobsQueued.wait_for(lock, kPoolTick);
        if (workers.waiting.empty()) continue;
        const Clock::time_point now = Clock::now();
        const Clock::duration cpu = ProcessCpuTime();
        const double busy = std::chrono::duration<double>(cpu - cpuBefore).count() /
                            std::chrono::duration<double>(now - wallBefore).count();
        cpuBefore = cpu;
        wallBefore = now;
        const Clock::duration oldest =
            workers.uploadsSince.empty() ? Clock::duration() : now - *workers.uploadsSince.begin();
        if (oldest >= kSlowUpload && busy < kBusyShare) {
            workers.size = std::min(workers.size, 1 << 29) * 2;
        } else if (oldest < kSlowUpload / 4) {
            workers.size = std::max(kQuickWorkers, workers.size / 2);
        }
        const int more = std::min(workers.size, workers.allowed) - workers.running;
        if (more > 0) {
            lock.unlock();
            StartWorkers(more);
            lock.lock();
        }
    }
}

// Starts the supervisor once per process. Without it the pool keeps its size.
void StartSupervisor() {
    Workers& workers = TheWorkers();
    {
        std::scoped_lock lock(workers.mutex);
        if (workers.supervised) return;
        workers.supervised = true;
    }
    if (!StartDetached(SupervisorMain, 0)) {
        std::scoped_lock lock(workers.mutex);
        workers.supervised = false;
    }
}

// Queues the jobs of a new batch, one per imported file (`count` of them) or one per path of
// `files`, and starts workers for them; returns the batch's number.
int Enqueue(const Text& serviceUrl, int count, std::vector<NativePath> files) {
    auto batch = std::make_shared<Batch>();
    batch->serviceUrl = serviceUrl;
    batch->startFolder = SaveDirectory();
    batch->total = files.empty() ? count : static_cast<int>(files.size());
    const int bound = DescriptorBound();
    std::deque<Job> jobs;
    for (int index = 1; index <= count; ++index) jobs.push_back(Job{batch, index, {}, {}});
    for (NativePath& path : files) jobs.push_back(Job{batch, 0, std::move(path), {}});
    Workers& workers = TheWorkers();
    {
        std::scoped_lock lock(workers.mutex);
        batch->number = ++workers.batches;
        workers.latest = batch;
        workers.descriptorBound = bound;
        workers.allowed = bound;
        workers.pending += batch->total;
        // A pool that nothing uses starts again from its first size.
        if (workers.uploading == 0) workers.size = kQuickWorkers;
        for (Job& job : jobs) workers.waiting.push_back(std::move(job));
    }
    workers.jobsQueued.notify_all();
    StartSupervisor();
    StartWorkers(1);
    return batch->number;
}

// The device and inode of the folder at `path`; nullopt when it cannot be looked at.
std::optional<std::pair<dev_t, ino_t>> FolderIdentity(const NativePath& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

// Removes, once per process and folder, what killed writers left in the folders that single
// UploadFile calls write to.
void CleanOncePerProcess(const NativePath& folder) {
    static base::NoDestructor<std::mutex> mutex;
    static base::NoDestructor<std::vector<NativePath>> cleaned;
    std::scoped_lock lock(*mutex);
    if (folder.empty() || std::find(cleaned->begin(), cleaned->end(), folder) != cleaned->end()) {
        return;
    }
    cleaned->push_back(folder);
    RemoveAbandonedTemporaryFiles(folder);
}

}  // namespace

NativePath RunDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return NativePath();
    const NativePath program(buffer, static_cast<std::size_t>(n));
    const auto slash = program.rfind('/');
    if (slash == NativePath::npos) return NativePath();
    return slash == 0 ? NativePath("/") : program.substr(0, slash);
}

void OnChooseDirClicked(BatchDialogs& dialogs) {
    SetSaveDirectory(dialogs.ChooseFolder(ChooseFolderPrompt));
}

void OnImportClicked(BatchDialogs& dialogs) {
    SetImportedFiles(dialogs.ChooseFiles(ChooseFilesTitle, RunDirectory()));
}

void OnBatchClicked(BatchDialogs& dialogs, const Text& serviceUrl) {
    if (SaveDirectory().empty()) {
        dialogs.ShowMessage(EmptySaveDirectoryMessage, MessageCaption);
        return;
    }
    // No imported files: nothing happens, and no batch is counted.
    const int count = static_cast<int>(ImportedFileCount());
    if (count > 0) Enqueue(serviceUrl, count, {});
}

int StartBatch(std::vector<NativePath> files, const Text& serviceUrl) {
    return Enqueue(serviceUrl, 0, std::move(files));
}

FileOutcome UploadFile(const NativePath& input, const std::function<NativePath()>& saveDirectory,
                       const Text& serviceUrl, const std::atomic<bool>* cancel) {
    const auto started = Clock::now();
    FileOutcome outcome;
    outcome.input = input;
    const auto cleaningDirectory = [&] {
        NativePath directory = saveDirectory();
        CleanOncePerProcess(directory);
        return directory;
    };
    while (UploadOnce(outcome, cleaningDirectory, serviceUrl, cancel, nullptr) ==
           Attempt::OutOfDescriptors) {
        if (cancel != nullptr && cancel->load()) {
            outcome.failure = FailureOf(FailureKind::Stopped);
            break;
        }
        std::this_thread::sleep_for(kOutOfDescriptorsPause);
    }
    outcome.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    return outcome;
}

void ProcessFile(int index, const Text& serviceUrl) {
    const std::optional<NativePath> path = ImportedFile(index);
    if (!path) return;
    UploadFile(*path, &SaveDirectory, serviceUrl);
}

BatchCounts CurrentBatchCounts() {
    Workers& workers = TheWorkers();
    std::scoped_lock lock(workers.mutex);
    BatchCounts counts;
    if (!workers.latest) return counts;
    const Batch& batch = *workers.latest;
    counts.batch = batch.number;
    counts.total = batch.total;
    counts.written = batch.written;
    counts.failed = batch.failed;
    counts.inFlight = batch.total - batch.written - batch.failed;
    return counts;
}

std::vector<FileOutcome> TakeFileOutcomes() {
    Workers& workers = TheWorkers();
    std::vector<FileOutcome> taken;
    std::scoped_lock lock(workers.mutex);
    taken.swap(workers.outcomes);
    return taken;
}

std::vector<NativePath> InputsInFolder(const std::vector<NativePath>& files,
                                       const NativePath& folder) {
    std::vector<NativePath> inside;
    const auto target = FolderIdentity(folder.empty() ? NativePath(".") : folder);
    if (!target) return inside;
    for (const NativePath& file : files) {
        const auto slash = file.rfind('/');
        const NativePath parent = slash == NativePath::npos ? NativePath(".")
                                  : slash == 0              ? NativePath("/")
                                                            : file.substr(0, slash);
        if (FolderIdentity(parent) == target) inside.push_back(file);
    }
    return inside;
}

void RaiseOpenFileLimit() { base::RaiseOpenFileLimit(); }

void LimitWorkerThreadsForTesting(int running) {
    Workers& workers = TheWorkers();
    std::scoped_lock lock(workers.mutex);
    workers.threadLimit = running;
}

int PendingWorkers() {
    Workers& workers = TheWorkers();
    std::scoped_lock lock(workers.mutex);
    return workers.pending;
}

bool WaitForWorkers(std::chrono::milliseconds timeout) {
    Workers& workers = TheWorkers();
    std::unique_lock lock(workers.mutex);
    return workers.idle.wait_for(lock, timeout, [&] { return workers.pending == 0; });
}

#include "generation/batch.h"

#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "generation/output_file.h"
#include "json/json_object.h"
#include "text/primitives.h"
#include "web/web_access.h"

namespace {

// One file of a batch, waiting for or owned by a worker.
struct Job {
    int index = 0;
    Text serviceUrl;
};

// The workers of every batch. Workers are detached: nothing ever joins them.
struct Workers {
    std::mutex mutex;
    std::condition_variable idle;
    int pending = 0;          // started and not ended, waiting jobs included
    int running = 0;          // threads started and not ended
    int threadLimit = 0;      // LimitWorkerThreadsForTesting
    std::deque<Job> waiting;  // jobs for which no thread could be started
};

// Never destroyed, for the same reason as the shared state: workers may outlive main.
Workers& TheWorkers() {
    alignas(Workers) static unsigned char storage[sizeof(Workers)];
    static Workers* workers = new (storage) Workers;
    return *workers;
}

void* WorkerMain(void* argument) {
    std::unique_ptr<Job> job(static_cast<Job*>(argument));
    Workers& workers = TheWorkers();
    for (;;) {
        ProcessFile(job->index, job->serviceUrl);
        std::scoped_lock lock(workers.mutex);
        if (--workers.pending == 0) workers.idle.notify_all();
        // A job whose thread could not be started runs as soon as this one has ended, here.
        if (!workers.waiting.empty()) {
            *job = std::move(workers.waiting.front());
            workers.waiting.pop_front();
            continue;
        }
        --workers.running;
        return nullptr;
    }
}

// Starts a detached worker for `job`; false when the system refuses another thread.
bool StartWorker(Job job) {
    Workers& workers = TheWorkers();
    {
        std::scoped_lock lock(workers.mutex);
        if (workers.threadLimit > 0 && workers.running >= workers.threadLimit) return false;
        ++workers.running;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        std::scoped_lock lock(workers.mutex);
        --workers.running;
        return false;
    }
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    auto owned = std::make_unique<Job>(std::move(job));
    pthread_t thread;
    const int result = pthread_create(&thread, &attributes, WorkerMain, owned.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        std::scoped_lock lock(workers.mutex);
        --workers.running;
        return false;
    }
    owned.release();  // the worker owns it now
    return true;
}

// Queues `job` for the next worker that ends. When no worker is running, one more attempt is
// made to start a thread that works through the queue.
void Defer(Job job) {
    Workers& workers = TheWorkers();
    bool noneRunning;
    {
        std::scoped_lock lock(workers.mutex);
        workers.waiting.push_back(std::move(job));
        noneRunning = workers.running == 0;
    }
    if (!noneRunning) return;
    Job next;
    {
        std::scoped_lock lock(workers.mutex);
        if (workers.waiting.empty()) return;
        next = std::move(workers.waiting.front());
        workers.waiting.pop_front();
    }
    if (!StartWorker(next)) {
        std::scoped_lock lock(workers.mutex);
        workers.waiting.push_front(std::move(next));
    }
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
    // Hidden files that writers killed part-way left in the folder go before it gets new ones.
    RemoveAbandonedTemporaryFiles(SaveDirectory());
    const int count = static_cast<int>(ImportedFileCount());
    Workers& workers = TheWorkers();
    for (int index = 1; index <= count; ++index) {
        {
            std::scoped_lock lock(workers.mutex);
            ++workers.pending;
        }
        Job job{index, serviceUrl};
        if (!StartWorker(job)) Defer(std::move(job));
    }
}

void ProcessFile(int index, const Text& serviceUrl) {
    const std::optional<NativePath> path = ImportedFile(index);
    if (!path) return;

    // The name is searched in the GBK form of the path, character by character, so that a
    // separator byte inside a double-byte character is never taken for one. The output keeps
    // the native name, which holds what GBK cannot.
    const Text pathText = PathText(*path);
    const int separator = FindLastText(pathText, "/");
    const Text name = RightText(pathText, static_cast<int>(pathText.size()) - separator);
    const auto nativeSlash = path->rfind('/');
    const NativePath nativeName =
        nativeSlash == NativePath::npos ? *path : path->substr(nativeSlash + 1);

    // A file that has gone, is no regular file or cannot be read is not uploaded: the reply
    // to nothing would replace an earlier output of that name.
    InputRead input = ReadInputFile(*path);
    if (!input.content) return;
    Text headers = UploadHeaders;
    Bytes body = BuildUploadBody(name, *input.content);
    input.content.reset();
    const Bytes reply =
        WebAccess(serviceUrl, 1, Text(), std::nullopt, nullptr, &headers, nullptr, false, &body);

    // A failed exchange, or a reply without "str", leaves any earlier output in place.
    JsonObject object;
    if (!object.Parse(DecodeReply(reply)) || !object.HasMember("str")) return;
    const Bytes output = TextToBytes(object.GetText("str"));

    // The save directory as it is now that the reply is here. Emptied meanwhile, it names no
    // folder: the output is dropped rather than written to the root folder.
    const NativePath directory = SaveDirectory();
    if (directory.empty() || nativeName.empty()) return;
    WriteWholeFile((directory == "/" ? NativePath() : directory) + "/" + nativeName, output);
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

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

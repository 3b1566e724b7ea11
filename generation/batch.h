// The batch workflow: files chosen with one button are uploaded, each by a worker thread of
// its own, and each reply's "str" is written under the file's own name into the chosen folder.
//
// A batch starts all its uploads at once, as far as the process's limit of open files allows:
// files beyond what it leaves wait in line and go as soon as earlier uploads end, and a file
// whose read, upload or write finds no free descriptor waits again rather than failing. The
// same holds when the system refuses another thread. Every file of a batch ends with one
// FileOutcome, which the window collects with TakeFileOutcomes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "generation/outcome.h"
#include "generation/protocol.h"
#include "generation/shared_state.h"
#include "text/types.h"

// Stack of one batch worker thread. The deepest use measured (bench/generation_bench.cpp,
// StackDepth) is the script engine compiling a reply nested as deep as it allows: about 560 KiB
// in an optimised build, three times that without optimisation. Sanitizers need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kWorkerStackSize = std::size_t{8} << 20;
#elif defined(__OPTIMIZE__)
inline constexpr std::size_t kWorkerStackSize = std::size_t{1} << 20;
#else
inline constexpr std::size_t kWorkerStackSize = std::size_t{4} << 20;
#endif

// Workers of a batch that run at once while the service answers quickly; while it answers
// slowly and the process waits, the pool grows until every file is in flight.
inline constexpr int kQuickWorkers = 64;

// The prompt of the folder chooser.
inline const Text ChooseFolderPrompt = "\xC7\xEB\xD1\xA1\xD4\xF1\xC2\xB7\xBE\xB6";  // 请选择路径
// The title of the file dialog.
inline const Text ChooseFilesTitle =
    "\xC7\xEB\xCA\xE4\xC8\xEB\xD3\xFB\xB4\xF2\xBF\xAA\xB5\xC4\xCE\xC4\xBC\xFE\xA3\xBA";  // 请输入欲打开的文件：
// The message shown when a batch starts without a save directory, and its caption.
inline const Text EmptySaveDirectoryMessage =
    "\xB1\xA3\xB4\xE6\xC4\xBF\xC2\xBC\xB2\xBB\xC4\xDC\xCE\xAA\xBF\xD5";  // 保存目录不能为空
inline const Text MessageCaption = "\xD0\xC5\xCF\xA2\xA3\xBA";           // 信息：

// The dialogs that the batch buttons open. The window implements them with its toolkit; tests
// answer them from a script.
class BatchDialogs {
public:
    virtual ~BatchDialogs() = default;
    // A folder chooser showing `prompt`: the chosen folder, or empty when cancelled.
    virtual NativePath ChooseFolder(const Text& prompt) = 0;
    // A multi-selection open-file dialog titled `title`, starting in `folder`, without a file
    // filter: the full paths chosen, in the order the dialog reports them; empty when cancelled.
    virtual std::vector<NativePath> ChooseFiles(const Text& title, const NativePath& folder) = 0;
    // A message box with `text`, `caption` and one OK button; returns when it is closed.
    virtual void ShowMessage(const Text& text, const Text& caption) = 0;
};

// The folder that holds the running program.
NativePath RunDirectory();

// The save-directory button: the chooser's answer replaces the save directory, also when empty.
void OnChooseDirClicked(BatchDialogs& dialogs);

// The import button: the dialog's answer replaces the imported files, also when empty.
void OnImportClicked(BatchDialogs& dialogs);

// How one file of a batch (or one UploadFile) ended.
struct FileOutcome {
    int batch = 0;             // number of the batch that handled it (see StartBatch)
    NativePath input;          // the imported path
    NativePath output;         // the path written; empty when nothing was written
    Failure failure;           // kind None exactly when the output was written
    std::size_t bytesIn = 0;   // bytes of the input file uploaded
    std::size_t bytesOut = 0;  // bytes written
    std::chrono::microseconds elapsed{};
};

// One file's whole job with explicit paths: reads `input` (nothing is uploaded when it cannot be
// read: CannotReadInput), uploads it to `serviceUrl` with the batch's exact upload bytes, and
// when the reply carries "str" writes it whole (or not at all) under the input's name into the
// folder that `saveDirectory()` gives when the reply is there. An empty folder writes nothing
// (CannotWriteOutput). `cancel` as in WebAccessOutcome (Stopped). When the process has no
// descriptor to spare, it waits and tries again. Used by the window's workers and by the
// command-line tool.
FileOutcome UploadFile(const NativePath& input, const std::function<NativePath()>& saveDirectory,
                       const Text& serviceUrl = ServiceUrl,
                       const std::atomic<bool>* cancel = nullptr);

struct BatchCounts {
    int batch = 0;     // number of the latest batch; 0 before the first
    int total = 0;     // files in it
    int inFlight = 0;  // started or waiting, not yet finished
    int written = 0;
    int failed = 0;
};

// Counts of the latest batch (OnBatchClicked or StartBatch).
BatchCounts CurrentBatchCounts();

// Outcomes finished since the last call, oldest first. Workers never wait for anyone to call it:
// the window drains it on its own thread with a timer; nothing else reads it.
std::vector<FileOutcome> TakeFileOutcomes();

// Starts a batch of exactly these files (the window's "run again for the failed ones") into the
// current save directory, with the same workers, limits and outcomes as OnBatchClicked; returns
// its number.
int StartBatch(std::vector<NativePath> files, const Text& serviceUrl = ServiceUrl);

// The inputs among `files` that lie directly in `folder` (the same folder, however named:
// symlinks and "." resolved); the window asks before such a batch, the command-line tool refuses.
std::vector<NativePath> InputsInFolder(const std::vector<NativePath>& files,
                                       const NativePath& folder);

// The batch button: without a save directory, shows the message and returns. Otherwise starts
// a batch of every imported file and returns without waiting for any of them. Each worker
// reads its imported file when it starts and the save directory when its reply is there.
void OnBatchClicked(BatchDialogs& dialogs, const Text& serviceUrl = ServiceUrl);

// One worker's whole job for imported file `index` (1-based): reads the file, uploads it to
// `serviceUrl` and, when the reply carries "str", writes it into the save directory of that
// moment under the file's name. Ends at once when the index lies outside the list.
void ProcessFile(int index, const Text& serviceUrl = ServiceUrl);

// Raises the soft limit of open files to the hard limit: every upload in flight holds a socket.
// A batch keeps within whatever limit there is.
void RaiseOpenFileLimit();

// Workers started and not yet ended, those waiting to be started included.
int PendingWorkers();

// Makes starting a worker thread fail while `running` workers run (0: no such limit), as a
// system that refuses more threads would. Tests use it to show that no file is dropped.
void LimitWorkerThreadsForTesting(int running);

// Waits until no worker is pending or `timeout` has passed; true when none is. The window
// never calls this; tests and benchmarks do.
bool WaitForWorkers(std::chrono::milliseconds timeout);

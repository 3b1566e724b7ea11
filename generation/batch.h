// The batch workflow: files chosen with one button are uploaded, one worker thread per file,
// and each reply's "str" is written under the file's own name into the chosen folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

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

// The batch button: without a save directory, shows the message and returns. Otherwise starts
// one worker per imported file, all at once, and returns without waiting for any of them.
void OnBatchClicked(BatchDialogs& dialogs, const Text& serviceUrl = ServiceUrl);

// One worker's whole job for imported file `index` (1-based): reads the file, uploads it to
// `serviceUrl` and, when the reply carries "str", writes it into the save directory of that
// moment under the file's name. Ends at once when the index lies outside the list.
void ProcessFile(int index, const Text& serviceUrl = ServiceUrl);

// Raises the soft limit of open files to the hard limit: every upload in flight holds a socket.
void RaiseOpenFileLimit();

// Workers started and not yet ended, those waiting to be started included.
int PendingWorkers();

// Makes starting a worker thread fail while `running` workers run (0: no such limit), as a
// system that refuses more threads would. Tests use it to show that no file is dropped.
void LimitWorkerThreadsForTesting(int running);

// Waits until no worker is pending or `timeout` has passed; true when none is. The window
// never calls this; tests and benchmarks do.
bool WaitForWorkers(std::chrono::milliseconds timeout);

// The batch buttons of the working page: files chosen with one button, a save folder with
// another, and a third that uploads every file through an UploadPool (generation/upload_pool.h)
// and writes each reply's rewrite under the file's own name into the save folder of the moment
// the reply arrives. A batch takes the list of files when it starts: importing again while it
// runs changes nothing of it.
#pragma once

#include <cstddef>
#include <vector>

#include "base/native_path.h"
#include "generation/upload_pool.h"
#include "text/types.h"

// The prompt of the folder chooser.
inline const Text ChooseFolderPrompt = "\xC7\xEB\xD1\xA1\xD4\xF1\xC2\xB7\xBE\xB6";  // 请选择路径
// The title of the file dialog.
inline const Text ChooseFilesTitle =
    "\xC7\xEB\xCA\xE4\xC8\xEB\xD3\xFB\xB4\xF2\xBF\xAA\xB5\xC4\xCE\xC4\xBC\xFE\xA3\xBA";  // 请输入欲打开的文件：
// The caption of the batch's message and questions.
inline const Text MessageCaption = "\xD0\xC5\xCF\xA2\xA3\xBA";  // 信息：
// The answers to the question about outputs that are there already.
inline const Text SkipExistingAnswer = "\xCC\xF8\xB9\xFD";  // 跳过
inline const Text RedoAllAnswer =
    "\xC8\xAB\xB2\xBF\xD6\xD8\xD0\xC2\xB4\xA6\xC0\xED";  // 全部重新处理
inline const Text CancelAnswer = "\xC8\xA1\xCF\xFB";     // 取消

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
    // A question with the buttons Yes and No, No being the default: true for Yes.
    virtual bool Ask(const Text& question, const Text& caption) = 0;
    // A question with one button per answer, `defaultAnswer` being the default: the index of
    // the answer chosen, or -1 when the box was closed without one.
    virtual int Choose(const Text& question, const Text& caption, const std::vector<Text>& answers,
                       int defaultAnswer) = 0;
};

// The save-directory button: the chosen folder replaces the save directory; a cancelled chooser
// keeps it. While a batch of `busyInputs` runs, a folder that holds any of them is taken only when
// the user agrees that they be replaced (ReplaceInputsQuestion); otherwise the folder stays.
void OnChooseDirClicked(BatchDialogs& dialogs, const std::vector<NativePath>& busyInputs = {});

// The import button: the files chosen replace the imported files; a cancelled dialog keeps
// them.
void OnImportClicked(BatchDialogs& dialogs);

// The question before a batch whose save folder holds `replaced` of its inputs.
Text ReplaceInputsQuestion(std::size_t replaced);
// The message that refuses a batch in which `count` files have the name `name` (GBK): their
// outputs would go to one file of the save folder, each replacing the one before.
Text SameNamesMessage(const Text& name, std::size_t count);
// The question before a batch whose save folder holds `existing` outputs newer than their
// inputs, `rest` files having none.
Text ExistingOutputsQuestion(std::size_t existing, std::size_t rest);

// How a click on the batch button went.
struct BatchStart {
    enum class Result {
        Started,
        NoSaveDirectory,  // the message was shown
        NoFiles,          // nothing imported: nothing happens
        Busy,             // a batch of the pool is still under way
        Declined,         // the user answered a question with No or Cancel
    };
    Result result = Result::NoFiles;
    int batch = 0;                // the pool's number of the batch started
    std::vector<UploadJob> jobs;  // its files, in order
};

// The batch button: without a save directory, shows the message. Otherwise starts a batch of
// the imported files as StartBatchOf does.
BatchStart OnBatchClicked(BatchDialogs& dialogs, UploadPool& pool);

// Starts a batch of exactly `files` into the save directory, unless the pool is busy or two of
// them have the same name (SameNamesMessage is shown; the result is Declined). Asks
// first when the save folder holds any of the files (their outputs would replace them), and
// when it holds outputs newer than their inputs, which can be skipped (SkipExistingAnswer), made
// again (RedoAllAnswer) or left as they are by not starting (CancelAnswer).
BatchStart StartBatchOf(std::vector<NativePath> files, BatchDialogs& dialogs, UploadPool& pool);

// How long one attempt of the window's batch may take from its request going out: a reply that
// trickles in forever fails its file rather than keeping it in flight.
inline constexpr std::chrono::seconds kWindowAttemptLimit{120};

// The policy of the window's pool: as many files in flight as the service takes, each output
// into the save directory of the moment its reply arrives, in the encoding of its input; retried
// only when the service surely did not get it, at most twice; kWindowAttemptLimit per attempt;
// five equal refusals in a row pause it.
PoolPolicy WindowPoolPolicy(const Text& serviceUrl);

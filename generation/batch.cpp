#include "generation/batch.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "generation/output_file.h"
#include "generation/shared_state.h"
#include "text/codepage.h"

void OnChooseDirClicked(BatchDialogs& dialogs, const std::vector<NativePath>& busyInputs) {
    NativePath folder = dialogs.ChooseFolder(ChooseFolderPrompt);
    // A cancel is not a choice: the folder stays (emptied, it would fail every file of a batch
    // under way).
    if (folder.empty()) return;
    if (!busyInputs.empty()) {
        const std::size_t replaced = InputsInFolder(busyInputs, folder).size();
        if (replaced > 0 && !dialogs.Ask(ReplaceInputsQuestion(replaced), MessageCaption)) return;
    }
    SetSaveDirectory(std::move(folder));
}

void OnImportClicked(BatchDialogs& dialogs) {
    std::vector<NativePath> files = dialogs.ChooseFiles(ChooseFilesTitle, RunDirectory());
    // A cancelled dialog keeps the list there was.
    if (!files.empty()) SetImportedFiles(std::move(files));
}

Text SameNamesMessage(const Text& name, std::size_t count) {
    return Utf8ToGbk("有 " + std::to_string(count) + " 个导入的文件同名（") + name +
           Utf8ToGbk("），它们的结果会写到保存目录中的同一个文件，后一个替换前一个。请分开处理。");
}

Text ReplaceInputsQuestion(std::size_t replaced) {
    return Utf8ToGbk("保存目录中有 " + std::to_string(replaced) +
                     " 个要处理的文件，处理后它们将被改写结果替换。仍要开始吗？");
}

Text ExistingOutputsQuestion(std::size_t existing, std::size_t rest) {
    return Utf8ToGbk("保存目录中已有 " + std::to_string(existing) +
                     " 个同名结果文件。跳过这些文件，只处理其余 " + std::to_string(rest) + " 个？");
}

BatchStart OnBatchClicked(BatchDialogs& dialogs, UploadPool& pool) {
    return StartBatchOf(ImportedFiles(), dialogs, pool);
}

BatchStart StartBatchOf(std::vector<NativePath> files, BatchDialogs& dialogs, UploadPool& pool) {
    BatchStart start;
    const NativePath folder = SaveDirectory();
    if (folder.empty()) {
        dialogs.ShowMessage(EmptySaveDirectoryMessage, MessageCaption);
        start.result = BatchStart::Result::NoSaveDirectory;
        return start;
    }
    // No files: nothing happens, and no batch is counted.
    if (files.empty()) return start;
    if (pool.Busy()) {
        start.result = BatchStart::Result::Busy;
        return start;
    }
    start.result = BatchStart::Result::Declined;
    // Every output goes under its input's own name into the one save folder: two inputs of one
    // name would have one output replace the other, and both counted as written.
    std::map<NativePath, std::size_t> names;
    for (const NativePath& file : files) ++names[base::NameOf(file)];
    for (const auto& [name, count] : names) {
        if (count > 1) {
            dialogs.ShowMessage(SameNamesMessage(PathText(name), count), MessageCaption);
            return start;
        }
    }
    const std::size_t replaced = InputsInFolder(files, folder).size();
    if (replaced > 0 && !dialogs.Ask(ReplaceInputsQuestion(replaced), MessageCaption)) {
        return start;
    }
    const std::vector<bool> newer = NewerOutputs(files, folder);
    const auto existing = static_cast<std::size_t>(std::count(newer.begin(), newer.end(), true));
    bool skip = false;
    if (existing > 0) {
        const int answer =
            dialogs.Choose(ExistingOutputsQuestion(existing, files.size() - existing),
                           MessageCaption, {SkipExistingAnswer, RedoAllAnswer, CancelAnswer}, 0);
        if (answer != 0 && answer != 1) return start;
        skip = answer == 0;
    }
    start.jobs.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        start.jobs.push_back(UploadJob{std::move(files[i]), folder, skip && newer[i]});
    }
    start.batch = pool.Enqueue(start.jobs);
    start.result = BatchStart::Result::Started;
    return start;
}

PoolPolicy WindowPoolPolicy(const Text& serviceUrl) {
    PoolPolicy policy;
    policy.upload.serviceUrl = serviceUrl;
    policy.upload.encoding = OutputEncoding::SameAsInput;
    policy.upload.plainInput = HostTextEncoding();
    // An empty input, or one that is no text, is skipped with its reason rather than sent: the
    // "rewrite" of a picture would be written under its name.
    policy.upload.skipNonText = true;
    policy.retry.rule = RetryPolicy::Rule::SurelyNotReached;
    policy.retry.retries = 2;
    policy.attemptTimeout = kWindowAttemptLimit;
    policy.refusalsToPause = 5;
    policy.outputFolder = [] { return SaveDirectory(); };
    return policy;
}

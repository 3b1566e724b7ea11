// One file's whole job in a batch: read it, upload it, decide on the reply, write the rewrite.
// The upload pool (generation/upload_pool.h) runs it; nothing else does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>

#include "base/native_path.h"
#include "generation/outcome.h"
#include "generation/output_file.h"
#include "text/types.h"

struct WebOutcome;

// The encoding of a written output.
enum class OutputEncoding {
    // UTF-8 for an input that is UTF-8 with characters beyond ASCII, GBK for any other input
    // with such characters; an input of ASCII alone, which reads alike in both, gets the
    // encoding that UploadSettings::plainInput names.
    SameAsInput,
    Gbk,
    Utf8,
};

// The reason of an output that has no folder to go to, and the message of the batch button
// when no save directory is chosen.
inline const Text EmptySaveDirectoryMessage =
    "\xB1\xA3\xB4\xE6\xC4\xBF\xC2\xBC\xB2\xBB\xC4\xDC\xCE\xAA\xBF\xD5";  // 保存目录不能为空

// What every job of a pool shares.
struct UploadSettings {
    Text serviceUrl;
    OutputEncoding encoding = OutputEncoding::Gbk;
    // With SameAsInput, the encoding of the output of an input of ASCII alone: the encoding of
    // the host's own text files.
    OutputEncoding plainInput = OutputEncoding::Gbk;
    // An input that is empty or no text (a zero byte among its first 8 KiB, or neither UTF-8
    // nor GBK) is skipped with its reason instead of being sent.
    bool skipNonText = false;
};

// Where a file of a batch stands. The first three are states on the way, the rest final.
enum class FileState { Waiting, Uploading, Retrying, Written, Failed, Skipped, Unprocessed };

// True for the states on the way: Waiting, Uploading and Retrying.
inline bool OnTheWay(FileState state) {
    return state == FileState::Waiting || state == FileState::Uploading ||
           state == FileState::Retrying;
}

// How one file of a batch ended.
struct FileOutcome {
    int batch = 0;          // the number of its batch
    std::size_t index = 0;  // its place in the batch, from 0
    NativePath input;       // the file as named
    NativePath output;      // the file written; empty when nothing was written
    FileState state = FileState::Unprocessed;
    Failure failure;           // why nothing was written (or why it was skipped); None when written
    int attempts = 0;          // uploads tried
    std::size_t bytesIn = 0;   // bytes of the input uploaded by the last attempt
    std::size_t bytesOut = 0;  // bytes written
    std::chrono::microseconds elapsed{};  // from its first attempt's start to its end
};

// How one attempt ended: done (Written, Failed or Skipped in the outcome), or the process ran
// out of descriptors before it was done, and it can be tried again as it is (nothing was
// written).
enum class AttemptEnd { Done, OutOfDescriptors };

// A file read and made into the bytes of its upload, waiting to be sent.
struct PreparedUpload {
    Text headers;  // the header lines of the upload, before the defaults are added
    Bytes body;
    OutputEncoding encoding = OutputEncoding::Gbk;  // of its output
    NativePath name;                                // the output's own name: the input's
    // The input's modification time as it was read, which its output gets.
    std::optional<std::timespec> inputModified;
};

// The first half of an attempt at the file `outcome.input`: reads it and builds its upload.
// Nullopt when nothing is to be sent: the outcome then says why (Failed when it cannot be read
// or, for a file found by listing a folder (`listed`, see ReadInputFile), when its name leads
// to another file now; Skipped when it is no text and the settings skip such files), or
// AttemptEnd::OutOfDescriptors in `end` when no descriptor could be had to read it.
std::optional<PreparedUpload> PrepareUpload(const UploadSettings& settings, FileOutcome& outcome,
                                            AttemptEnd& end,
                                            const std::optional<FileIdentity>& listed = {});

// The second half: decides on the reply of the exchange and, when it carries a rewrite, writes
// it whole (or not at all) under the input's own name into the folder that `outputFolder()`
// gives once the reply is there; an empty folder writes nothing. The output gets the input's
// modification time as it was read, so that an input changed meanwhile is newer than its
// output (HasNewerOutput).
void CompleteUpload(const PreparedUpload& upload, WebOutcome&& exchange,
                    const std::function<NativePath()>& outputFolder, FileOutcome& outcome);

// One whole attempt: PrepareUpload, the exchange on this thread, CompleteUpload. `cancel` as in
// WebAccessOutcome with cancelWakes: whoever raises it calls WakeExchanges(cancel) after it.
AttemptEnd AttemptUpload(const UploadSettings& settings,
                         const std::function<NativePath()>& outputFolder,
                         const std::atomic<bool>* cancel, FileOutcome& outcome,
                         const std::optional<FileIdentity>& listed = {});

// The encoding of the host's own text files: GBK when the character set of the locale (as
// setlocale last set LC_CTYPE) is one of the GB sets, UTF-8 otherwise.
OutputEncoding HostTextEncoding();

// The encoding that `encoding` gives the output of an input of `content`.
OutputEncoding EncodingOfOutput(const UploadSettings& settings, std::string_view content);

#include "generation/upload_job.h"

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "base/ascii.h"
#include "base/error_words.h"
#include "generation/output_file.h"
#include "generation/protocol.h"
#include "generation/shared_state.h"
#include "json/json_object.h"
#include "text/codepage.h"
#include "text/primitives.h"
#include "text/text_kind.h"
#include "web/web_access.h"

namespace {

using namespace std::chrono_literals;

// How often, and after what pause, a write that found no free descriptor is tried again: the
// reply has been paid for, so it is never sent again for want of a descriptor.
constexpr int kWriteTries = 50;
constexpr auto kWritePause = 20ms;

bool IsOutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

Failure FailureOf(FailureKind kind, Text detail = Text()) {
    Failure failure;
    failure.kind = kind;
    failure.detail = std::move(detail);
    return failure;
}

// Why `content` is not sent as text; kind None when it is text.
FailureKind NotTextReason(std::string_view content) {
    switch (KindOfText(content)) {
        case TextKind::Empty:
            return FailureKind::EmptyInput;
        case TextKind::Binary:
        case TextKind::Invalid:
            return FailureKind::NotText;
        case TextKind::Utf8:
        case TextKind::Gbk:
            break;
    }
    return FailureKind::None;
}

// The rewrite that a reply carries, in `encoding`, into `output`; the failure otherwise. The
// reply is parsed from its own UTF-8 in both cases: its GBK form would only be turned back into
// UTF-8 for the engine, and reading "str" as GBK gives the same bytes. Each form of the reply is
// released as soon as the next one is made, so that a large reply is never held in more than
// two forms at once outside the engine.
Failure ReadRewrite(WebOutcome& exchange, OutputEncoding encoding, Text& output) {
    // One engine per thread reads every reply that the thread reads: making one costs more
    // than reading a reply.
    thread_local JsonObject object;
    Text utf8(BytesView(exchange.body));
    exchange.body = Bytes();
    const bool wellFormed = IsUtf8(utf8);
    const bool parsed = object.ReparseUtf8Owned(std::move(utf8));
    // Only a real rewrite is written: an empty text, an array, an object, an error page or a
    // body in another encoding would replace an earlier output with nothing or with U+FFFD.
    if (Failure failure = ReplyFailure(exchange, object, parsed, wellFormed);
        failure.kind != FailureKind::None) {
        return failure;
    }
    // Straight from the engine's UTF-8 for a UTF-8 output: every character of it is kept. Both
    // forms keep a zero character ("\u0000") and what follows it.
    output = encoding == OutputEncoding::Utf8 ? object.GetUtf8Text("str") : object.GetText("str");
    return Failure();
}

}  // namespace

OutputEncoding HostTextEncoding() {
    const std::string_view codeset = ::nl_langinfo(CODESET);
    for (std::string_view gbk : {"GBK", "GB2312", "GB18030", "CP936"}) {
        if (base::EqualsIgnoringAsciiCase(codeset, gbk)) return OutputEncoding::Gbk;
    }
    return OutputEncoding::Utf8;
}

OutputEncoding EncodingOfOutput(const UploadSettings& settings, std::string_view content) {
    if (settings.encoding != OutputEncoding::SameAsInput) return settings.encoding;
    const bool ascii = std::all_of(content.begin(), content.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        return settings.plainInput == OutputEncoding::Utf8 ? OutputEncoding::Utf8
                                                           : OutputEncoding::Gbk;
    }
    return IsUtf8(content) ? OutputEncoding::Utf8 : OutputEncoding::Gbk;
}

std::optional<PreparedUpload> PrepareUpload(const UploadSettings& settings, FileOutcome& outcome,
                                            AttemptEnd& end,
                                            const std::optional<FileIdentity>& listed) {
    end = AttemptEnd::Done;
    const NativePath& input = outcome.input;
    outcome.output.clear();
    outcome.bytesIn = outcome.bytesOut = 0;
    // The name is searched in the GBK form of the path, character by character, so that a
    // separator byte inside a double-byte character is never taken for one. The output keeps
    // the native name, which holds what GBK cannot.
    const Text pathText = PathText(input);
    const int separator = FindLastText(pathText, Text(1, base::kPathSeparator));
    const Text name = RightText(pathText, static_cast<int>(pathText.size()) - separator);

    // A file that has gone, is no regular file or cannot be read is not uploaded: the reply
    // to nothing would replace an earlier output of that name.
    InputRead read = ReadInputFile(input, listed);
    if (!read.content) {
        if (IsOutOfDescriptors(read.error)) {
            end = AttemptEnd::OutOfDescriptors;
            return std::nullopt;
        }
        outcome.state = FileState::Failed;
        if (read.replaced) {
            outcome.failure = FailureOf(FailureKind::InputReplaced);
        } else if (read.error == EFBIG) {
            // In whole megabytes, rounded up: a file just over the limit does not read as at it.
            outcome.failure = FailureOf(FailureKind::InputTooLarge,
                                        std::to_string((read.size + (1 << 20) - 1) >> 20));
        } else {
            outcome.failure = FailureOf(FailureKind::CannotReadInput, base::ErrorWords(read.error));
        }
        return std::nullopt;
    }
    if (settings.skipNonText) {
        if (const FailureKind reason = NotTextReason(BytesView(*read.content));
            reason != FailureKind::None) {
            outcome.state = FileState::Skipped;
            outcome.failure = FailureOf(reason);
            return std::nullopt;
        }
    }
    PreparedUpload upload;
    upload.encoding = EncodingOfOutput(settings, BytesView(*read.content));
    upload.name = base::NameOf(input);
    upload.headers = UploadHeaders;
    upload.inputModified = read.modified;
    outcome.bytesIn = read.content->size();
    upload.body = BuildUploadBody(name, *read.content);
    return upload;
}

void CompleteUpload(const PreparedUpload& upload, WebOutcome&& exchange,
                    const std::function<NativePath()>& outputFolder, FileOutcome& outcome) {
    // A failed exchange, or a reply without "str", leaves any earlier output in place.
    Text output;
    if (Failure failure = ReadRewrite(exchange, upload.encoding, output);
        failure.kind != FailureKind::None) {
        outcome.state = FileState::Failed;
        outcome.failure = std::move(failure);
        return;
    }

    // The folder as it is now that the reply is here. Emptied meanwhile, it names no folder:
    // the output is dropped rather than written to the root folder.
    const NativePath folder = outputFolder();
    if (folder.empty() || upload.name.empty()) {
        outcome.state = FileState::Failed;
        outcome.failure = FailureOf(FailureKind::CannotWriteOutput, EmptySaveDirectoryMessage);
        return;
    }
    const NativePath path = base::JoinPath(folder, upload.name);
    // Stamped with the input's time as read: "up to date" then means "made from the input as
    // it is now", and an input edited while its upload was under way is sent again.
    const auto write = [&] {
        return WriteOutputFile(path, output, DataSync::WhenReplacing, upload.inputModified);
    };
    int error = write();
    for (int tries = 1; IsOutOfDescriptors(error) && tries < kWriteTries; ++tries) {
        std::this_thread::sleep_for(kWritePause);
        error = write();
    }
    if (error == ECANCELED) {
        outcome.state = FileState::Unprocessed;
        outcome.failure = FailureOf(FailureKind::Stopped);
    } else if (error != 0) {
        outcome.state = FileState::Failed;
        outcome.failure = FailureOf(FailureKind::CannotWriteOutput, base::ErrorWords(error));
    } else {
        outcome.state = FileState::Written;
        outcome.failure = Failure();
        outcome.output = path;
        outcome.bytesOut = output.size();
    }
}

AttemptEnd AttemptUpload(const UploadSettings& settings,
                         const std::function<NativePath()>& outputFolder,
                         const std::atomic<bool>* cancel, FileOutcome& outcome,
                         const std::optional<FileIdentity>& listed) {
    AttemptEnd end = AttemptEnd::Done;
    std::optional<PreparedUpload> upload = PrepareUpload(settings, outcome, end, listed);
    if (!upload) return end;
    Text headers = upload->headers;
    WebOutcome exchange = WebAccessOutcome(settings.serviceUrl, kMethodPost, Text(), &headers,
                                           &upload->body, cancel, true);
    upload->body = Bytes();
    if (exchange.failure == WebFailure::CannotConnect && IsOutOfDescriptors(exchange.socketError)) {
        return AttemptEnd::OutOfDescriptors;
    }
    CompleteUpload(*upload, std::move(exchange), outputFolder, outcome);
    return AttemptEnd::Done;
}

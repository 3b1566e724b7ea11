#include "generation/upload_job.h"

#include <langinfo.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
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

// Spare descriptors that a failed exchange must still find for its failure to count as the
// service's; fewer mean the process ran out of them, and the file waits instead.
constexpr int kDescriptorProbe = 4;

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
    JsonObject object;
    Text utf8(BytesView(exchange.body));
    exchange.body = Bytes();
    const bool parsed = object.ParseUtf8Owned(std::move(utf8));
    // Only a real rewrite is written: an empty text, an array, an object or an error page would
    // replace an earlier output with nothing.
    if (Failure failure = ReplyFailure(exchange, object, parsed);
        failure.kind != FailureKind::None) {
        return failure;
    }
    // Straight from the engine's UTF-8 for a UTF-8 output: every character of it is kept.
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

AttemptEnd AttemptUpload(const UploadSettings& settings,
                         const std::function<NativePath()>& outputFolder,
                         const std::atomic<bool>* cancel, FileOutcome& outcome) {
    const NativePath& input = outcome.input;
    outcome.output.clear();
    outcome.bytesIn = outcome.bytesOut = 0;
    // The name is searched in the GBK form of the path, character by character, so that a
    // separator byte inside a double-byte character is never taken for one. The output keeps
    // the native name, which holds what GBK cannot.
    const Text pathText = PathText(input);
    const int separator = FindLastText(pathText, Text(1, base::kPathSeparator));
    const Text name = RightText(pathText, static_cast<int>(pathText.size()) - separator);
    const NativePath nativeName = base::NameOf(input);

    // A file that has gone, is no regular file or cannot be read is not uploaded: the reply
    // to nothing would replace an earlier output of that name.
    InputRead read = ReadInputFile(input);
    if (!read.content) {
        if (IsOutOfDescriptors(read.error)) return AttemptEnd::OutOfDescriptors;
        if (read.error == EFBIG) {
            // In whole megabytes, rounded up: a file just over the limit does not read as at it.
            outcome.state = FileState::Failed;
            outcome.failure = FailureOf(FailureKind::InputTooLarge,
                                        std::to_string((read.size + (1 << 20) - 1) >> 20));
            return AttemptEnd::Done;
        }
        outcome.state = FileState::Failed;
        outcome.failure = FailureOf(FailureKind::CannotReadInput, base::ErrorWords(read.error));
        return AttemptEnd::Done;
    }
    if (settings.skipNonText) {
        if (const FailureKind reason = NotTextReason(BytesView(*read.content));
            reason != FailureKind::None) {
            outcome.state = FileState::Skipped;
            outcome.failure = FailureOf(reason);
            return AttemptEnd::Done;
        }
    }
    const OutputEncoding encoding = EncodingOfOutput(settings, BytesView(*read.content));
    outcome.bytesIn = read.content->size();
    Text headers = UploadHeaders;
    Bytes body = BuildUploadBody(name, *read.content);
    read.content.reset();  // only the body is needed from here on
    WebOutcome exchange =
        WebAccessOutcome(settings.serviceUrl, kMethodPost, Text(), &headers, &body, cancel, true);
    body = Bytes();
    // An exchange that could not connect because no socket could be had is tried again later.
    // The socket's own error tells; the look at the descriptors left covers the library's other
    // handles (a name lookup's), which tell nothing, while the shortage lasts.
    if (exchange.failure == WebFailure::CannotConnect &&
        (IsOutOfDescriptors(exchange.socketError) || DescriptorsScarce())) {
        return AttemptEnd::OutOfDescriptors;
    }

    // A failed exchange, or a reply without "str", leaves any earlier output in place.
    Text output;
    if (Failure failure = ReadRewrite(exchange, encoding, output);
        failure.kind != FailureKind::None) {
        outcome.state = FileState::Failed;
        outcome.failure = std::move(failure);
        return AttemptEnd::Done;
    }

    // The folder as it is now that the reply is here. Emptied meanwhile, it names no folder:
    // the output is dropped rather than written to the root folder.
    const NativePath folder = outputFolder();
    if (folder.empty() || nativeName.empty()) {
        outcome.state = FileState::Failed;
        outcome.failure = FailureOf(FailureKind::CannotWriteOutput, EmptySaveDirectoryMessage);
        return AttemptEnd::Done;
    }
    const NativePath path = base::JoinPath(folder, nativeName);
    const int error = WriteOutputFile(path, output);
    if (IsOutOfDescriptors(error)) return AttemptEnd::OutOfDescriptors;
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
    return AttemptEnd::Done;
}

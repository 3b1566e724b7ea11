#include "cli/inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/native_path.h"
#include "cli/console_text.h"
#include "generation/output_file.h"
#include "text/codepage.h"

namespace fs = std::filesystem;

namespace {

bool Hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

// A folder as the file system knows it, whatever the path that names it.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static FolderIdentity Of(const std::string& path) {
        struct stat status {};
        if (path.empty() || ::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return {};
        }
        return {status.st_dev, status.st_ino, true};
    }
    bool operator==(const FolderIdentity&) const = default;
};

// The regular files of `folder` (with subfolders when `recursive`), sorted by path; the
// subfolder that is `out` is not entered.
void FilesIn(const std::string& folder, bool recursive, const FolderIdentity& out,
             Language language, InputList& list) {
    const std::string prefix =
        folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    std::vector<std::pair<std::string, std::string>> folders{{prefix, ""}};  // path, subfolder
    while (!folders.empty()) {
        const auto [current, subfolder] = folders.back();
        folders.pop_back();
        std::error_code code;
        std::vector<std::string> names;
        for (fs::directory_iterator it(current, code), end; !code && it != end;
             it.increment(code)) {
            const std::string name = it->path().filename().string();
            if (!Hidden(name)) names.push_back(name);
        }
        if (code) {
            list.error = Say(language, Msg::CannotReadFolder,
                             {Shown(current), SystemReason(language, code.value())});
            return;
        }
        std::sort(names.begin(), names.end());
        std::vector<std::pair<std::string, std::string>> subfolders;
        for (const std::string& name : names) {
            const std::string path = base::JoinPath(current, name);
            // A link in a folder is not followed: it may lead anywhere, and the batch takes
            // what the folder holds. A file is kept with what the listing saw, which reading it
            // checks again: a link put in its place later is not followed either.
            struct stat entry {};
            if (::lstat(path.c_str(), &entry) != 0) continue;
            if (S_ISLNK(entry.st_mode)) {
                ++list.skippedLinks;
            } else if (S_ISREG(entry.st_mode)) {
                list.files.push_back({path, subfolder,
                                      FileIdentity{static_cast<std::uint64_t>(entry.st_dev),
                                                   static_cast<std::uint64_t>(entry.st_ino)}});
            } else if (S_ISDIR(entry.st_mode)) {
                if (out.known && FolderIdentity::Of(path) == out) {
                    if (list.skippedOut.empty()) list.skippedOut = path;
                } else if (recursive) {
                    subfolders.emplace_back(path, base::JoinPath(subfolder, name));
                } else {
                    ++list.skippedSubfolders;
                }
            }
        }
        // Depth-first, in name order: the last pushed is taken first.
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
}

void NormaliseLineBreaks(const std::string& in, std::string& out) {
    out.reserve(in.size() + in.size() / 16);
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += "\r\n";
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else if (in[i] == '\n') {
            out += "\r\n";
        } else {
            out += in[i];
        }
    }
}

}  // namespace

InputList ExpandInputs(const std::vector<std::string>& arguments, bool recursive, Language language,
                       const NativePath& out) {
    InputList list;
    const FolderIdentity outFolder = FolderIdentity::Of(out);
    for (const std::string& argument : arguments) {
        std::error_code code;
        const fs::file_status status = fs::status(argument, code);
        if (!fs::exists(status)) {
            list.error = Say(language, Msg::NoSuchInput, {Shown(argument)});
        } else if (fs::is_directory(status)) {
            FilesIn(argument, recursive, outFolder, language, list);
        } else if (fs::is_regular_file(status)) {
            list.files.push_back({argument, "", std::nullopt});
        } else {
            list.error = Say(language, Msg::NotFileOrFolder, {Shown(argument)});
        }
        if (!list.error.empty()) {
            list.files.clear();
            return list;
        }
    }
    return list;
}

std::vector<NativePath> SharedOutputs(const std::vector<NativePath>& outputs) {
    std::map<NativePath, int> counts;
    for (const NativePath& output : outputs) ++counts[output];
    std::vector<NativePath> shared;
    for (const auto& [output, count] : counts) {
        if (count > 1) shared.push_back(output);
    }
    return shared;
}

Text ArticleFromBytes(const Bytes& bytes, Encoding encoding) {
    std::string raw(bytes.begin(), bytes.end());
    if (encoding == Encoding::Utf8 && raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);
    // A box holds no zero character: the text ends at the first one, as a C string does.
    if (const auto zero = raw.find('\0'); zero != std::string::npos) raw.resize(zero);
    // CR and LF never occur inside a GBK or UTF-8 multi-byte character, so the breaks can be
    // found byte by byte in either encoding.
    std::string broken;
    NormaliseLineBreaks(raw, broken);
    return encoding == Encoding::Utf8 ? Utf8ToGbk(broken) : broken;
}

Bytes BytesFromArticle(const Text& text, Encoding encoding) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lines += text[i];
        }
    }
    const std::string converted = encoding == Encoding::Utf8 ? GbkToUtf8(lines) : lines;
    return Bytes(converted.begin(), converted.end());
}

int ReadInput(const std::string& path, Bytes& bytes) {
    bytes.clear();
    if (path != "-") {
        const InputRead read = ReadInputFile(path);
        if (!read.content) return read.error ? read.error : EIO;
        bytes = *read.content;
        return 0;
    }
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

#include "cli/inputs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "generation/output_file.h"
#include "text/codepage.h"

namespace fs = std::filesystem;

namespace {

bool Hidden(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] == '.';
}

// The regular files of `folder` (with subfolders when `recursive`), sorted by path.
std::vector<NativePath> FilesIn(const std::string& folder, bool recursive, std::string& error) {
    std::vector<NativePath> files;
    const std::string prefix =
        folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
    std::error_code code;
    std::vector<std::string> folders{prefix};
    while (!folders.empty()) {
        const std::string current = folders.back();
        folders.pop_back();
        std::vector<std::string> names;
        for (fs::directory_iterator it(current, code), end; !code && it != end;
             it.increment(code)) {
            if (!Hidden(it->path())) names.push_back(it->path().filename().string());
        }
        if (code) {
            error = "cannot read folder " + current + ": " + code.message();
            return {};
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> subfolders;
        for (const std::string& name : names) {
            const std::string path = (current == "/" ? std::string() : current) + "/" + name;
            const fs::file_status status = fs::status(path, code);
            if (fs::is_regular_file(status)) {
                files.push_back(path);
            } else if (recursive && fs::is_directory(status)) {
                subfolders.push_back(path);
            }
            code.clear();
        }
        // Depth-first, in name order: the last pushed is taken first.
        folders.insert(folders.end(), subfolders.rbegin(), subfolders.rend());
    }
    return files;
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

InputList ExpandInputs(const std::vector<std::string>& arguments, bool recursive) {
    InputList list;
    for (const std::string& argument : arguments) {
        std::error_code code;
        const fs::file_status status = fs::status(argument, code);
        if (!fs::exists(status)) {
            list.error = "no such file or folder: " + argument;
        } else if (fs::is_directory(status)) {
            std::vector<NativePath> files = FilesIn(argument, recursive, list.error);
            list.files.insert(list.files.end(), files.begin(), files.end());
        } else if (fs::is_regular_file(status)) {
            list.files.push_back(argument);
        } else {
            list.error = "not a file or folder: " + argument;
        }
        if (!list.error.empty()) {
            list.files.clear();
            return list;
        }
    }
    return list;
}

NativePath FileNameOf(const NativePath& path) {
    const auto slash = path.rfind('/');
    return slash == NativePath::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> SharedNames(const std::vector<NativePath>& files) {
    std::map<NativePath, int> counts;
    for (const NativePath& file : files) ++counts[FileNameOf(file)];
    std::vector<std::string> shared;
    for (const auto& [name, count] : counts) {
        if (count > 1) shared.push_back(name);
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

bool ReadInput(const std::string& path, Bytes& bytes) {
    bytes.clear();
    if (path != "-") {
        std::error_code code;
        if (!fs::is_regular_file(path, code)) return false;
        bytes = ReadWholeFile(path);
        // An empty result is an empty file or a failed read: tell them apart.
        return !bytes.empty() || ::access(path.c_str(), R_OK) == 0;
    }
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
}

#include "generation/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "generation/shared_state.h"

namespace {

// A file descriptor that is closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close reported no error.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

using base::FolderOf;

// The pattern of the hidden names: prefix, process id, "-", counter, suffix.
constexpr std::string_view kTemporaryPrefix = ".chengyi-";
constexpr std::string_view kTemporarySuffix = ".part";

// A short hidden name in `folder` that no other writer of this process picks at the same
// time; other processes have other ids. Its length does not depend on the output's name, so
// every name that the folder takes can be written.
NativePath TemporaryPath(const NativePath& folder) {
    static std::atomic<unsigned long> counter{0};
    return base::JoinPath(folder, std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-" +
                                      std::to_string(++counter) + std::string(kTemporarySuffix));
}

// Renames `temporary` over `path` unless the values have been released; removes `temporary`
// when that does not happen. 0 or the errno of the failure.
int Commit(const NativePath& temporary, const NativePath& path) {
    int error = ECANCELED;
    CommitUnlessReleased([&] {
        if (::rename(temporary.c_str(), path.c_str()) == 0) {
            error = 0;
            return true;
        }
        error = errno;
        return false;
    });
    if (error != 0) ::unlink(temporary.c_str());
    return error;
}

// Gives the unnamed file `fd`, locked, the name `path`: first a hidden name, then a rename
// that replaces the old file in one step.
int NameUnnamedFile(int fd, const NativePath& path) {
    const NativePath folder = FolderOf(path);
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (;;) {
        const NativePath temporary = TemporaryPath(folder);
        if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            return Commit(temporary, path);
        }
        // A file of that name left by an earlier process with the same id: take the next.
        if (errno != EEXIST) return errno;
    }
}

// The same through a named temporary file, for file systems without unnamed files. An end of
// the program part-way can leave the hidden file, never a cut output.
int WriteThroughNamedFile(const NativePath& path, std::string_view bytes) {
    const NativePath folder = FolderOf(path);
    for (;;) {
        const NativePath temporary = TemporaryPath(folder);
        Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!file.valid()) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // Between the open and the lock another process may have taken the file for an
        // abandoned one and removed it: then it has no name any more, and another is taken.
        struct stat info {};
        if (::flock(file.get(), LOCK_EX) != 0 || ::fstat(file.get(), &info) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return error;
        }
        if (info.st_nlink == 0) continue;
        if (!WriteAll(file.get(), bytes)) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return error;
        }
        // The output takes the name while the lock is still held; the lock goes with the
        // descriptor afterwards.
        return Commit(temporary, path);
    }
}

// The process id in a hidden name of the pattern; 0 when `name` does not have the pattern.
long TemporaryNamePid(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return 0;
    name.remove_prefix(kTemporaryPrefix.size());
    name.remove_suffix(kTemporarySuffix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return 0;
    const std::string_view pid = name.substr(0, dash);
    const std::string_view counter = name.substr(dash + 1);
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.size() <= 19 && part.front() != '0' &&
               part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(pid) || !digits(counter)) return 0;
    return std::strtol(std::string(pid).c_str(), nullptr, 10);
}

}  // namespace

InputRead ReadInputFile(const NativePath& path) {
    InputRead result;
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    // Without blocking, so that a pipe or device in the file's place cannot hold the reader.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.valid()) {
        result.error = errno;
        return result;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        result.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return result;
    }
    // Read to the end rather than to the size seen above: the file may grow or shrink meanwhile.
    // The spare byte lets the first read that finds more tell so at once.
    Bytes content(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            return result;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    result.content = std::move(content);
    return result;
}

Bytes ReadWholeFile(const NativePath& path) {
    InputRead read = ReadInputFile(path);
    return read.content ? std::move(*read.content) : Bytes();
}

int WriteOutputFile(const NativePath& path, std::string_view bytes) {
    if (path.empty()) return ENOENT;
    Descriptor file(::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file.valid()) {
        // EISDIR, EOPNOTSUPP or EINVAL: the file system has no unnamed files.
        if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) {
            return WriteThroughNamedFile(path, bytes);
        }
        return errno;
    }
    // Locked before it has a name, so no one ever finds it under its hidden name unlocked
    // while this writer runs.
    if (::flock(file.get(), LOCK_EX) != 0) return errno;
    if (!WriteAll(file.get(), bytes)) return errno;
    return NameUnnamedFile(file.get(), path);
}

bool WriteWholeFile(const NativePath& path, const Bytes& bytes) {
    return WriteOutputFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                  bytes.size())) == 0;
}

bool IsTemporaryOutputName(std::string_view name) { return TemporaryNamePid(name) > 0; }

int RemoveAbandonedTemporaryFiles(const NativePath& folder) {
    if (folder.empty()) return 0;
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return 0;
    // The listing reads through its own descriptor, so that `directory` stays for the opens.
    DIR* listing = ::fdopendir(::dup(directory.get()));
    if (listing == nullptr) return 0;
    const std::unique_ptr<DIR, int (*)(DIR*)> closeListing(listing, &::closedir);
    const long self = ::getpid();
    const uid_t user = ::geteuid();
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        const long pid = TemporaryNamePid(name);
        if (pid <= 0 || pid == self) continue;
        // Opened without following a link and without blocking on a special file; only a
        // regular file of this user is ever removed.
        Descriptor file(::openat(directory.get(), entry->d_name,
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!file.valid()) continue;
        struct stat info {};
        if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != user) {
            continue;
        }
        // A running writer holds the lock until its file has taken the output's name.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Removed only while the name still leads to the file that was checked.
        struct stat named {};
        if (::fstatat(directory.get(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != info.st_dev || named.st_ino != info.st_ino) {
            continue;
        }
        if (::unlinkat(directory.get(), entry->d_name, 0) == 0) ++removed;
    }
    return removed;
}

namespace {

// The device and inode of the folder at `path`; nullopt when it cannot be looked at.
std::optional<std::pair<dev_t, ino_t>> FolderIdentity(const NativePath& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return std::make_pair(info.st_dev, info.st_ino);
}

}  // namespace

std::vector<NativePath> InputsInFolder(const std::vector<NativePath>& files,
                                       const NativePath& folder) {
    std::vector<NativePath> inside;
    const auto target = FolderIdentity(folder.empty() ? NativePath(".") : folder);
    if (!target) return inside;
    for (const NativePath& file : files) {
        bool in = FolderIdentity(FolderOf(file)) == target;
        if (!in) {
            // A symlink elsewhere that leads into the folder: the output replaces its target.
            const std::unique_ptr<char, decltype(&std::free)> resolved(
                ::realpath(file.c_str(), nullptr), &std::free);
            in = resolved && FolderIdentity(FolderOf(resolved.get())) == target;
        }
        if (in) inside.push_back(file);
    }
    return inside;
}

bool HasNewerOutput(const NativePath& input, const NativePath& folder) {
    if (folder.empty()) return false;
    struct stat in {
    }, out{};
    if (::stat(input.c_str(), &in) != 0) return false;
    if (::stat(base::JoinPath(folder, base::NameOf(input)).c_str(), &out) != 0 ||
        !S_ISREG(out.st_mode)) {
        return false;
    }
    if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
    return out.st_mtim.tv_nsec > in.st_mtim.tv_nsec;
}

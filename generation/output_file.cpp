#include "generation/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/no_destructor.h"
#include "base/size_limits.h"
#include "generation/shared_state.h"

namespace {

// The calls that make a written file durable; tests replace them to make them fail.
std::atomic<int (*)(int)> dataSyncCall{&::fdatasync};
std::atomic<int (*)(int)> closeCall{&::close};
std::atomic<int (*)(int)> syncFsCall{&::syncfs};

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
    // Closes now and tells whether the close reported no error: a write that the file system
    // could only refuse at the end shows here.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return closeCall.load()(fd) == 0;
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

// What an output replaces: the mode and group of a regular file at its path, which the new
// file keeps, so that a private article rewritten in place stays private.
struct Replaced {
    bool exists = false;
    mode_t mode = 0;
    gid_t group = 0;
};

Replaced WhatIsReplaced(const NativePath& path) {
    Replaced replaced;
    struct stat info {};
    // Not through a link: the rename replaces the link itself.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        replaced.exists = true;
        replaced.mode = info.st_mode & 07777;
        replaced.group = info.st_gid;
    }
    return replaced;
}

// Gives the written file `fd` the mode and group of the file it replaces (the group only where
// the system permits) and the modification time `modified`, and makes its data durable before
// it takes the place of that file, or of none with DataSync::Always. 0 or the errno of the step
// that failed.
int Settle(int fd, const Replaced& replaced, DataSync sync,
           const std::optional<std::timespec>& modified) {
    if (modified) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, *modified};
        if (::futimens(fd, times) != 0) return errno;
    }
    if (replaced.exists) {
        // A group that this user may not give is not given; the mode is given all the same.
        if (::fchown(fd, static_cast<uid_t>(-1), replaced.group) != 0 && errno != EPERM) {
            return errno;
        }
        if (::fchmod(fd, replaced.mode) != 0) return errno;
    }
    if ((replaced.exists || sync == DataSync::Always) && dataSyncCall.load()(fd) != 0) {
        return errno;
    }
    return 0;
}

// Hidden names that writers of this process have linked and not yet renamed. Once closed (at
// program end), every name left is removed and no writer links another.
struct PendingNames {
    std::mutex mutex;
    bool closed = false;
    std::set<NativePath> names;
};

PendingNames& Pending() {
    static base::NoDestructor<PendingNames> pending;
    return *pending;
}

// Links the file of /proc/self/fd path `procPath` under `temporary` and records the name;
// ECANCELED once the program ends. The link is made under the lock, so that the end of the
// program, which takes it too, never comes between the link and its record: a process that
// ends right after it would leave a name that no one removes.
int LinkPending(const std::string& procPath, const NativePath& temporary) {
    PendingNames& pending = Pending();
    std::scoped_lock lock(pending.mutex);
    if (pending.closed) return ECANCELED;
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return errno;
    }
    pending.names.insert(temporary);
    return 0;
}

void ForgetPending(const NativePath& temporary) {
    PendingNames& pending = Pending();
    std::scoped_lock lock(pending.mutex);
    pending.names.erase(temporary);
}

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
    ForgetPending(temporary);
    return error;
}

// Gives the unnamed file `fd`, locked, the name `path`: first a hidden name, then a rename
// that replaces the old file in one step.
int NameUnnamedFile(int fd, const NativePath& path) {
    const NativePath folder = FolderOf(path);
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    for (;;) {
        const NativePath temporary = TemporaryPath(folder);
        const int error = LinkPending(procPath, temporary);
        if (error == 0) return Commit(temporary, path);
        // A file of that name left by an earlier process with the same id: take the next.
        if (error != EEXIST) return error;
    }
}

// The same through a named temporary file, for file systems without unnamed files. An end of
// the program part-way can leave the hidden file, never a cut output.
int WriteThroughNamedFile(const NativePath& path, std::string_view bytes, const Replaced& replaced,
                          DataSync sync, const std::optional<std::timespec>& modified) {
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
        // Known as pending from now on, so that the end of the program removes it.
        {
            PendingNames& pending = Pending();
            std::scoped_lock lock(pending.mutex);
            if (pending.closed) {
                ::unlink(temporary.c_str());
                return ECANCELED;
            }
            pending.names.insert(temporary);
        }
        int error =
            WriteAll(file.get(), bytes) ? Settle(file.get(), replaced, sync, modified) : errno;
        if (error != 0) {
            ::unlink(temporary.c_str());
            ForgetPending(temporary);
            return error;
        }
        // The output takes the name while the lock is still held; the lock goes with the
        // descriptor afterwards.
        error = Commit(temporary, path);
        if (!file.Close() && error == 0) error = errno;
        return error;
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

std::optional<FileIdentity> EntryIdentity(const NativePath& path) {
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

InputRead ReadInputFile(const NativePath& path, const std::optional<FileIdentity>& listed) {
    InputRead result;
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    const auto replaced = [&result] {
        result.replaced = true;
        result.error = ESTALE;
        return result;
    };
    // Without blocking, so that a pipe or device in the file's place cannot hold the reader. A
    // listed file is not read through a link: the listing saw none there.
    Descriptor file(::open(
        path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (listed ? O_NOFOLLOW : 0)));
    if (!file.valid()) {
        if (listed && errno == ELOOP) return replaced();
        result.error = errno;
        return result;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        result.error = errno;
        return result;
    }
    if (listed && (static_cast<std::uint64_t>(info.st_dev) != listed->device ||
                   static_cast<std::uint64_t>(info.st_ino) != listed->inode)) {
        return replaced();
    }
    result.modified = info.st_mtim;
    if (!S_ISREG(info.st_mode)) {
        result.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return result;
    }
    result.size = static_cast<std::uint64_t>(info.st_size);
    // A file over the limit is not read at all: a sparse file of gigabytes would otherwise be
    // held whole, and uploaded.
    if (result.size > base::kMaxInputBytes) {
        result.error = EFBIG;
        return result;
    }
    // Read to the end rather than to the size seen above: the file may grow or shrink meanwhile,
    // though never past the limit. The spare byte lets the first read that finds more tell so
    // at once.
    Bytes content(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (used > base::kMaxInputBytes) {
                result.size = used;
                result.error = EFBIG;
                return result;
            }
            content.resize(std::min(content.size() * 2, base::kMaxInputBytes + 1));
        }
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

int WriteOutputFile(const NativePath& path, std::string_view bytes, DataSync sync,
                    const std::optional<std::timespec>& modified) {
    if (path.empty()) return ENOENT;
    const Replaced replaced = WhatIsReplaced(path);
    Descriptor file(::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file.valid()) {
        // EISDIR, EOPNOTSUPP or EINVAL: the file system has no unnamed files.
        if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) {
            return WriteThroughNamedFile(path, bytes, replaced, sync, modified);
        }
        return errno;
    }
    // Locked before it has a name, so no one ever finds it under its hidden name unlocked
    // while this writer runs.
    if (::flock(file.get(), LOCK_EX) != 0) return errno;
    if (!WriteAll(file.get(), bytes)) return errno;
    // Durable before it takes the place of an earlier file: a power cut never leaves a cut or
    // empty output where there was a whole one.
    if (const int error = Settle(file.get(), replaced, sync, modified); error != 0) return error;
    int error = NameUnnamedFile(file.get(), path);
    if (!file.Close() && error == 0) error = errno;
    return error;
}

void RemovePendingOutputs() {
    PendingNames& pending = Pending();
    std::scoped_lock lock(pending.mutex);
    pending.closed = true;
    for (const NativePath& name : pending.names) ::unlink(name.c_str());
    pending.names.clear();
}

void SetFileSyncCallsForTesting(int (*dataSync)(int), int (*close)(int), int (*syncFs)(int)) {
    dataSyncCall = dataSync != nullptr ? dataSync : &::fdatasync;
    closeCall = close != nullptr ? close : &::close;
    syncFsCall = syncFs != nullptr ? syncFs : &::syncfs;
}

int WriteDurableFile(const NativePath& path, std::string_view bytes) {
    if (const int error = WriteOutputFile(path, bytes, DataSync::Always); error != 0) return error;
    return SyncFolder(FolderOf(path));
}

int SyncFileSystems(const std::vector<NativePath>& folders) {
    std::vector<dev_t> synced;
    int error = 0;
    for (const NativePath& folder : folders) {
        Descriptor directory(
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (!directory.valid() || ::fstat(directory.get(), &info) != 0) {
            if (error == 0 && errno != ENOENT && errno != ENOTDIR) error = errno;
            continue;
        }
        if (std::find(synced.begin(), synced.end(), info.st_dev) != synced.end()) continue;
        synced.push_back(info.st_dev);
        if (syncFsCall.load()(directory.get()) != 0 && error == 0) error = errno;
    }
    return error;
}

int SyncFolder(const NativePath& folder) {
    Descriptor directory(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid()) return errno;
    if (::fsync(directory.get()) != 0) return errno;
    return 0;
}

bool WriteWholeFile(const NativePath& path, const Bytes& bytes) {
    return WriteDurableFile(path, BytesView(bytes)) == 0;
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
    // The inputs of a batch mostly share a few folders: each is looked at, and listed for its
    // symlinks, once.
    struct Parent {
        bool isTarget = false;
        std::unordered_set<std::string> links;  // names of the symlinks in it
    };
    std::map<NativePath, Parent> parents;
    const auto parentOf = [&](const NativePath& path) -> const Parent& {
        const auto [entry, added] = parents.try_emplace(path);
        if (added) {
            entry->second.isTarget = FolderIdentity(path) == target;
            if (DIR* listing = ::opendir(path.c_str())) {
                while (const dirent* item = ::readdir(listing)) {
                    struct stat info {};
                    const bool link =
                        item->d_type == DT_LNK || (item->d_type == DT_UNKNOWN &&
                                                   ::fstatat(::dirfd(listing), item->d_name, &info,
                                                             AT_SYMLINK_NOFOLLOW) == 0 &&
                                                   S_ISLNK(info.st_mode));
                    if (link) entry->second.links.insert(item->d_name);
                }
                ::closedir(listing);
            }
        }
        return entry->second;
    };
    for (const NativePath& file : files) {
        const Parent& parent = parentOf(FolderOf(file));
        bool in = parent.isTarget;
        if (!in && parent.links.contains(base::NameOf(file))) {
            // A symlink elsewhere that leads into the folder: the output replaces its target.
            const std::unique_ptr<char, decltype(&std::free)> resolved(
                ::realpath(file.c_str(), nullptr), &std::free);
            in = resolved && parentOf(FolderOf(resolved.get())).isTarget;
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
    // The input itself, in a folder that holds the inputs, is no output of it.
    if (out.st_dev == in.st_dev && out.st_ino == in.st_ino) return false;
    // The file system stamps times by its clock tick: an output written in the tick after its
    // input was changed may carry the same time, and counts as newer.
    if (out.st_mtim.tv_sec != in.st_mtim.tv_sec) return out.st_mtim.tv_sec > in.st_mtim.tv_sec;
    return out.st_mtim.tv_nsec >= in.st_mtim.tv_nsec;
}

std::vector<bool> NewerOutputs(const std::vector<NativePath>& inputs, const NativePath& folder) {
    std::vector<bool> newer(inputs.size(), false);
    if (folder.empty()) return newer;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return newer;
    const std::unique_ptr<DIR, int (*)(DIR*)> closeListing(listing, &::closedir);
    std::unordered_set<std::string> names;
    while (const dirent* entry = ::readdir(listing)) names.insert(entry->d_name);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (names.contains(base::NameOf(inputs[i]))) newer[i] = HasNewerOutput(inputs[i], folder);
    }
    return newer;
}

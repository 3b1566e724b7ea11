#include "generation/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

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

bool WriteAll(int fd, const Bytes& bytes) {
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

// The folder part of `path` ("." when it has none) and the name after the last "/".
NativePath FolderOf(const NativePath& path) {
    const auto slash = path.rfind('/');
    if (slash == NativePath::npos) return ".";
    return slash == 0 ? NativePath("/") : path.substr(0, slash);
}

NativePath NameOf(const NativePath& path) {
    const auto slash = path.rfind('/');
    return slash == NativePath::npos ? path : path.substr(slash + 1);
}

// A hidden name beside `path` that no other writer of this process picks at the same time.
NativePath TemporaryName(const NativePath& path) {
    static std::atomic<unsigned long> counter{0};
    const NativePath folder = FolderOf(path);
    return (folder == "/" ? NativePath() : folder) + "/." + NameOf(path) + "." +
           std::to_string(::getpid()) + "." + std::to_string(++counter) + ".part";
}

// Gives the unnamed file `fd` the name `path`, through a temporary name and a rename that
// replaces the old file in one step.
bool NameUnnamedFile(int fd, const NativePath& path) {
    const NativePath temporary = TemporaryName(path);
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return false;
    }
    const bool renamed =
        CommitUnlessReleased([&] { return ::rename(temporary.c_str(), path.c_str()) == 0; });
    if (!renamed) ::unlink(temporary.c_str());
    return renamed;
}

// The same through a named temporary file, for file systems without unnamed files. An end of
// the program part-way can leave the hidden temporary file, never a cut output.
bool WriteThroughNamedFile(const NativePath& path, const Bytes& bytes) {
    const NativePath temporary = TemporaryName(path);
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid()) return false;
    bool ok = WriteAll(file.get(), bytes);
    ok = file.Close() && ok;
    ok = ok && CommitUnlessReleased([&] { return ::rename(temporary.c_str(), path.c_str()) == 0; });
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

Bytes ReadWholeFile(const NativePath& path) {
    if (path.empty()) return Bytes();
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return Bytes();
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Bytes();
    // Read to the end rather than to the size seen above: the file may grow or shrink meanwhile.
    // The spare byte lets the first read that finds more tell so at once.
    Bytes content(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) content.resize(content.size() * 2);
        const ssize_t n = ::read(file.get(), content.data() + used, content.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Bytes();
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    content.resize(used);
    return content;
}

bool WriteWholeFile(const NativePath& path, const Bytes& bytes) {
    if (path.empty()) return false;
    Descriptor file(::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file.valid()) {
        // EISDIR or EOPNOTSUPP: the file system has no unnamed files.
        if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) {
            return WriteThroughNamedFile(path, bytes);
        }
        return false;
    }
    if (!WriteAll(file.get(), bytes)) return false;
    return NameUnnamedFile(file.get(), path);
}

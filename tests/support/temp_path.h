// Temporary files and folders for tests, with unique names under $TMPDIR (or /tmp), so that
// tests running at once, or several checkouts on one machine, never share or clobber one; and
// whole-file reads and writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// The folder for temporary files: $TMPDIR when it is set and not empty, else /tmp.
std::filesystem::path TempRoot();

// A new, empty folder under TempRoot() whose name starts with `prefix`; the destructor removes
// it with everything in it.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "chengyi_test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return path_; }
    bool Made() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
};

// A new file under TempRoot() whose name starts with `prefix`, opened for reading and writing
// with close-on-exec, already removed from its folder so that it goes when its last
// descriptor is closed. The descriptor, or -1 when no file could be made.
int OpenUnnamedTempFile(std::string_view prefix = "chengyi_test");

// Every byte of the file at `path`; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Writes `bytes` to the file at `path`, creating or replacing it.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace test_support

/*
 * Makes uniquely named temporary folders and files under TempRoot() by handing mkdtemp or mkostemp
 * a pattern of the prefix and six X, and reads or writes whole files.
 */
#include "tests/support/temp_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace test_support {

namespace {

// The mkdtemp/mkstemp pattern for `prefix` under TempRoot(): the six X are replaced.
std::string Pattern(std::string_view prefix) {
    // With TMPDIR unset, prefix "chengyi_test" gives "/tmp/chengyi_test.XXXXXX"; a new pattern is
    // built for each call because the X are overwritten in place.
    return (TempRoot() / (std::string(prefix) + ".XXXXXX")).string();
}

}  // namespace

std::filesystem::path TempRoot() {
    const char* root = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so the root is never a relative "".
    return root && *root ? std::filesystem::path(root) : std::filesystem::path("/tmp");
}

TempFolder::TempFolder(std::string_view prefix) {
    std::string pattern = Pattern(prefix);
    // path_ stays empty when mkdtemp fails, which Made() reports.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ignored);
}

int OpenUnnamedTempFile(std::string_view prefix) {
    std::string pattern = Pattern(prefix);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    // Unlinked at once, so nothing is left to remove when its last descriptor closes.
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty range and so an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace test_support

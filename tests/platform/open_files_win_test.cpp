#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/open_files.h"

namespace {

// The C runtime's count of open files starts at 512; raised, it lets the process hold more
// files than that at once, and the limit reads back as raised.
TEST(RaiseOpenFileLimit, RaisesTheRuntimesCountToItsMost) {
    const std::uint64_t raised = platform::RaiseOpenFileLimit();
    EXPECT_GE(raised, 2048u);
    EXPECT_EQ(platform::OpenFileLimit(), raised);
    std::vector<std::FILE*> files;
    for (int i = 0; i < 1000; ++i) {
        std::FILE* file = std::tmpfile();
        if (file == nullptr) break;
        files.push_back(file);
    }
    EXPECT_EQ(files.size(), 1000u);
    for (std::FILE* file : files) std::fclose(file);
}

}  // namespace

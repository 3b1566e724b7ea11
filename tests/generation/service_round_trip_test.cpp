// Both workflows end to end against the local stand-in service, run in this process.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/open_files.h"
#include "generation/article.h"
#include "generation/batch.h"
#include "generation/shared_state.h"
#include "tests/support/temp_path.h"
#include "text/codepage.h"
#include "text/primitives.h"
#include "tools/demo_rewrite.h"
#include "tools/standin_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::ReadFile;

// The marker line that every demonstration rewrite begins with, in GBK.
Text Marker() { return Utf8ToGbk(std::string(standin::kDemoMarker)); }

class ServiceRoundTripTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = server.Start();
        ASSERT_GT(port, 0);
        url = "http://127.0.0.1:" + std::to_string(port) + "/api.php";
    }
    standin::StandinServer server;
    int port = 0;
    Text url;
};

TEST_F(ServiceRoundTripTest, ArticlePassesKeepLineBreaksAndComeBackRewritten) {
    // 第一句。第二句。 / 第三句。  in GBK, two lines.
    const Text article =
        "\xB5\xDA\xD2\xBB\xBE\xE4\xA1\xA3\xB5\xDA\xB6\xFE\xBE\xE4\xA1\xA3\r\n"
        "\xB5\xDA\xC8\xFD\xBE\xE4\xA1\xA3";
    for (const char* passes : {"1", "3"}) {
        SCOPED_TRACE(passes);
        const ArticleResult result = GenerateArticle(article, passes, url);
        // The marker line stands once, however many passes ran, and the escape pairs came
        // back as line breaks.
        EXPECT_EQ(LeftText(result.rewritten, static_cast<int>(Marker().size())), Marker());
        EXPECT_EQ(FindText(result.rewritten, Marker(), 2), -1);
        EXPECT_EQ(FindText(result.rewritten, LineBreakEscape), -1);
        EXPECT_EQ(SplitText(result.rewritten, "\r\n").size(), 3u);
        EXPECT_NE(FindText(result.rewritten, "\xB5\xDA\xC8\xFD\xBE\xE4\xA1\xA3"), -1);
        EXPECT_FALSE(result.checkData.empty());
    }
}

class Dialogs : public BatchDialogs {
public:
    NativePath ChooseFolder(const Text&) override { return folder; }
    std::vector<NativePath> ChooseFiles(const Text&, const NativePath&) override { return files; }
    void ShowMessage(const Text&, const Text&) override {}
    bool Ask(const Text&, const Text&) override { return true; }
    int Choose(const Text&, const Text&, const std::vector<Text>&, int) override { return 1; }
    NativePath folder;
    std::vector<NativePath> files;
};

TEST_F(ServiceRoundTripTest, BatchWritesEveryResultInTheEncodingOfItsInput) {
    const test_support::TempFolder folder("round_trip_test");
    ASSERT_TRUE(folder.Made());
    const fs::path& root = folder.Path();
    fs::create_directories(root / "in");
    fs::create_directories(root / "out");
    struct Case {
        const char* name;
        std::string fileName;  // native, UTF-8
        std::string content;
        bool utf8;  // the output's encoding
    };
    // ASCII alone reads alike in both: its output is in the host's encoding, UTF-8 here.
    const std::vector<Case> cases = {
        {"GBK content", "gbk.txt", "\xD6\xD0\xCE\xC4\xA1\xA3\r\n", false},  // 中文。
        {"UTF-8 content", "utf8.txt", "\xE4\xB8\xAD\xE6\x96\x87\xE3\x80\x82\n", true},
        {"name with a 5C second byte", "\xE4\xB9\x97.txt", "abc.", true},
    };
    Dialogs dialogs;
    dialogs.folder = (root / "out").string();
    for (const Case& c : cases) {
        std::ofstream(root / "in" / c.fileName, std::ios::binary) << c.content;
        dialogs.files.push_back((root / "in" / c.fileName).string());
    }
    InitGlobals();
    OnImportClicked(dialogs);
    OnChooseDirClicked(dialogs);
    PoolPolicy policy = WindowPoolPolicy(url);
    policy.upload.plainInput = OutputEncoding::Utf8;
    UploadPool pool(policy);
    OnBatchClicked(dialogs, pool);
    ASSERT_TRUE(pool.Wait(60s));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = ReadFile(root / "out" / c.fileName);
        const std::string marker = c.utf8 ? GbkToUtf8(Marker()) : Marker();
        EXPECT_EQ(output.substr(0, marker.size()), marker);
        // Both encodings of the input come back as the same text, each in its own encoding.
        if (c.content.find("\xD6\xD0") == 0 || c.content.find("\xE4\xB8\xAD") == 0) {
            EXPECT_NE(output.find(c.utf8 ? "\xE4\xB8\xAD\xE6\x96\x87" : "\xD6\xD0\xCE\xC4"),
                      std::string::npos);
        }
    }
    InitGlobals();
}

TEST_F(ServiceRoundTripTest, ABatchOfManyFilesWritesEveryOutput) {
    // Far more uploads at once than the service answers at the same time, each file with a
    // content of its own that its output must carry.
    constexpr int kFiles = 600;
    const test_support::TempFolder folder("round_trip_test");
    ASSERT_TRUE(folder.Made());
    const fs::path& root = folder.Path();
    fs::create_directories(root / "in");
    fs::create_directories(root / "out");
    Dialogs dialogs;
    dialogs.folder = (root / "out").string();
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "file" + std::to_string(i) + ".txt";
        std::ofstream(root / "in" / name, std::ios::binary) << "number " << i << ".";
        dialogs.files.push_back((root / "in" / name).string());
    }
    InitGlobals();
    base::RaiseOpenFileLimit();
    OnImportClicked(dialogs);
    OnChooseDirClicked(dialogs);
    UploadPool pool(WindowPoolPolicy(url));
    OnBatchClicked(dialogs, pool);
    ASSERT_TRUE(pool.Wait(300s));
    int missing = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string output = ReadFile(root / "out" / ("file" + std::to_string(i) + ".txt"));
        missing += output.find("number " + std::to_string(i) + ".") == std::string::npos;
    }
    EXPECT_EQ(missing, 0);
    const PoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.written, kFiles);
    EXPECT_EQ(counts.failed, 0);
    EXPECT_EQ(pool.TakeOutcomes().size(), static_cast<std::size_t>(kFiles));
    InitGlobals();
}

}  // namespace

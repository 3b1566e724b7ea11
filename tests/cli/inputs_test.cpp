#include "cli/inputs.h"

#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"

namespace {

using cli_test::TempFolder;
using cli_test::WriteFile;
namespace fs = std::filesystem;

TEST(Inputs, FoldersExpandToTheirFilesSortedWithoutHiddenOnesAndSubfoldersOnlyWhenAsked) {
    TempFolder temp;
    const fs::path in = temp.Path() / "in";
    fs::create_directories(in / "sub" / "deeper");
    fs::create_directories(in / ".hidden_folder");
    for (const char* name : {"b.txt", "a.txt", "C.txt", ".part", "sub/z.txt", "sub/deeper/y.txt",
                             ".hidden_folder/x.txt"}) {
        WriteFile(in / name, "x");
    }
    fs::create_symlink(in / "a.txt", in / "link.txt");
    fs::create_symlink(in / "missing", in / "dangling.txt");
    const std::string single = temp / "single.txt";
    WriteFile(single, "s");

    const std::string dir = in.string();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool recursive;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"folder",
         {dir},
         false,
         {dir + "/C.txt", dir + "/a.txt", dir + "/b.txt", dir + "/link.txt"}},
        {"folder with a trailing slash",
         {dir + "/"},
         false,
         {dir + "/C.txt", dir + "/a.txt", dir + "/b.txt", dir + "/link.txt"}},
        {"recursive, depth first in name order",
         {dir},
         true,
         {dir + "/C.txt", dir + "/a.txt", dir + "/b.txt", dir + "/link.txt", dir + "/sub/z.txt",
          dir + "/sub/deeper/y.txt"}},
        {"a file and a folder keep the arguments' order",
         {single, dir + "/sub"},
         false,
         {single, dir + "/sub/z.txt"}},
        {"a hidden file named on purpose is taken", {dir + "/.part"}, false, {dir + "/.part"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InputList list = ExpandInputs(c.arguments, c.recursive);
        EXPECT_EQ(list.error, "");
        EXPECT_EQ(list.files, c.expected);
    }

    fs::create_directories(temp.Path() / "empty");
    EXPECT_TRUE(ExpandInputs({temp / "empty"}, true).files.empty());

    // A missing path, or something that is neither file nor folder, is an error naming it.
    for (const std::string& bad :
         {temp / "nothing", dir + "/dangling.txt", std::string("/dev/null")}) {
        SCOPED_TRACE(bad);
        const InputList list = ExpandInputs({single, bad}, false);
        EXPECT_TRUE(list.files.empty());
        EXPECT_NE(list.error.find(bad), std::string::npos) << list.error;
    }
}

TEST(Inputs, SharedNamesAreThoseOfDifferentFilesThatWouldMeetInOneFolder) {
    EXPECT_TRUE(SharedNames({"a/x.txt", "b/y.txt", "x.txt.bak"}).empty());
    EXPECT_EQ(SharedNames({"a/x.txt", "b/y.txt", "c/x.txt", "y.txt", "d/x.txt"}),
              (std::vector<std::string>{"x.txt", "y.txt"}));
}

TEST(Inputs, TheArticleIsReadAsTheWindowsBoxWouldHoldIt) {
    struct Case {
        const char* name;
        std::string bytes;
        Encoding encoding;
        Text expected;  // GBK
    };
    const std::vector<Case> cases{
        {"UTF-8 with every kind of line break", "\xE4\xB8\x80\n\xE4\xBA\x8C\r\n\xE4\xB8\x89\rfour",
         Encoding::Utf8, "\xD2\xBB\r\n\xB6\xFE\r\n\xC8\xFD\r\nfour"},  // 一 二 三
        {"UTF-8 byte-order mark dropped",
         "\xEF\xBB\xBF"
         "a\n",
         Encoding::Utf8, "a\r\n"},
        {"GBK taken as it is", "\xD2\xBB\n\xB6\xFE", Encoding::Gbk, "\xD2\xBB\r\n\xB6\xFE"},
        {"a GBK trail byte 5C stays", "\x95\x5C\n", Encoding::Gbk, "\x95\x5C\r\n"},
        {"text ends at a zero byte", std::string("ab\0cd", 5), Encoding::Utf8, "ab"},
        {"a backslash-n typed by the user stays", "C:\\new", Encoding::Utf8, "C:\\new"},
        {"empty", "", Encoding::Utf8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ArticleFromBytes(Bytes(c.bytes.begin(), c.bytes.end()), c.encoding), c.expected);
    }

    // And written back with "\n" line breaks in the chosen encoding.
    const Bytes utf8 = BytesFromArticle("\xD2\xBB\r\n\xB6\xFE\r\rx\ny", Encoding::Utf8);
    EXPECT_EQ(std::string(utf8.begin(), utf8.end()), "\xE4\xB8\x80\n\xE4\xBA\x8C\n\nx\ny");
    const Bytes gbk = BytesFromArticle("\xD2\xBB\r\n", Encoding::Gbk);
    EXPECT_EQ(std::string(gbk.begin(), gbk.end()), "\xD2\xBB\n");
}

TEST(Inputs, ReadInputTellsAnEmptyFileFromAnUnreadableOne) {
    TempFolder temp;
    Bytes bytes{1, 2, 3};
    WriteFile(temp / "empty.txt", "");
    EXPECT_TRUE(ReadInput(temp / "empty.txt", bytes));
    EXPECT_TRUE(bytes.empty());
    WriteFile(temp / "full.txt", "abc");
    EXPECT_TRUE(ReadInput(temp / "full.txt", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
    EXPECT_FALSE(ReadInput(temp / "missing.txt", bytes));
    EXPECT_FALSE(ReadInput(temp.Path().string(), bytes));
}

}  // namespace

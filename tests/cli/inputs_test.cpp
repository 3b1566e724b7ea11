/*
 * Tests how ExpandInputs turns command-line paths into an InputList: sorted files, hidden entries
 * and links left out of listings, subfolders taken only when recursive, and the output folder
 * excluded. It also covers SharedOutputs, base path joining and splitting, the conversions between
 * file bytes and the GBK article text, and ReadInput's error numbers.
 */
#include "cli/inputs.h"
#include "base/native_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "tests/cli/cli_fixture.h"

namespace {

using cli_test::TempFolder;
using cli_test::WriteFile;
namespace fs = std::filesystem;

TEST(Inputs, FoldersExpandToTheirFilesSortedWithoutHiddenOnesLinksOrUnaskedSubfolders) {
    TempFolder temp;
    const fs::path in = temp.Path() / "in";
    fs::create_directories(in / "sub" / "deeper");
    fs::create_directories(in / ".hidden_folder");
    // The tree mixes visible files, a hidden file, nested subfolders and a hidden folder, so every
    // skipping rule is exercised.
    for (const char* name : {"b.txt", "a.txt", "C.txt", ".part", "sub/z.txt", "sub/deeper/y.txt",
                             ".hidden_folder/x.txt"}) {
        WriteFile(in / name, "x");
    }
    // Links inside a folder are left out, whether they lead to a file, a folder or nowhere.
    fs::create_symlink(in / "a.txt", in / "link.txt");
    fs::create_symlink(in / "missing", in / "dangling.txt");
    fs::create_symlink("/etc", in / "sub" / "etc");
    const std::string single = temp / "single.txt";
    WriteFile(single, "s");
    // A link given directly as an argument, unlike links found while listing.
    fs::create_symlink(single, temp.Path() / "named-link.txt");

    const std::string dir = in.string();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool recursive;
        std::vector<std::pair<std::string, std::string>> expected;  // path, subfolder
        int skippedSubfolders;
        int skippedLinks;
    };
    // Sorting is by byte, so C.txt precedes a.txt. Not recursive, the folder skips 1 subfolder
    // (sub; the hidden folder is not counted) and 2 links. Recursive, it skips 0 subfolders and 3
    // links, adding sub/etc. Listing sub alone skips deeper and etc, 1 each.
    const std::vector<Case> cases{
        {"folder",
         {dir},
         false,
         {{dir + "/C.txt", ""}, {dir + "/a.txt", ""}, {dir + "/b.txt", ""}},
         1,
         2},
        {"folder with a trailing slash",
         {dir + "/"},
         false,
         {{dir + "/C.txt", ""}, {dir + "/a.txt", ""}, {dir + "/b.txt", ""}},
         1,
         2},
        {"recursive, depth first in name order, with each file's folder below the one named",
         {dir},
         true,
         {{dir + "/C.txt", ""},
          {dir + "/a.txt", ""},
          {dir + "/b.txt", ""},
          {dir + "/sub/z.txt", "sub"},
          {dir + "/sub/deeper/y.txt", "sub/deeper"}},
         0,
         3},
        {"a file and a folder keep the arguments' order",
         {single, dir + "/sub"},
         false,
         {{single, ""}, {dir + "/sub/z.txt", ""}},
         1,
         1},
        {"a hidden file named on purpose is taken",
         {dir + "/.part"},
         false,
         {{dir + "/.part", ""}},
         0,
         0},
        {"a link named on the command line is read through",
         {temp / "named-link.txt"},
         false,
         {{temp / "named-link.txt", ""}},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InputList list = ExpandInputs(c.arguments, c.recursive, Language::English);
        EXPECT_EQ(list.error, "");
        std::vector<std::pair<std::string, std::string>> files;
        for (const InputFile& file : list.files) {
            files.emplace_back(file.path, file.subfolder);
            // A file that listing found carries what the listing saw; one named is read through
            // its link and carries nothing.
            const bool named =
                std::find(c.arguments.begin(), c.arguments.end(), file.path) != c.arguments.end();
            // Only files found by listing carry an identity, and it must match what EntryIdentity
            // sees now.
            EXPECT_EQ(file.listed, named ? std::nullopt : EntryIdentity(file.path)) << file.path;
        }
        EXPECT_EQ(files, c.expected);
        EXPECT_EQ(list.skippedSubfolders, c.skippedSubfolders);
        EXPECT_EQ(list.skippedLinks, c.skippedLinks);
    }

    fs::create_directories(temp.Path() / "empty" / "only-a-subfolder");
    // A folder holding only a subfolder yields no files and no error, just one skipped subfolder.
    const InputList empty = ExpandInputs({temp / "empty"}, false, Language::English);
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.skippedSubfolders, 1);

    // A missing path, or something that is neither file nor folder, is an error naming it.
    for (const std::string& bad :
         {temp / "nothing", dir + "/dangling.txt", std::string("/dev/null")}) {
        SCOPED_TRACE(bad);
        // A good file before the bad path still yields no files: one bad argument rejects the
        // whole list.
        const InputList list = ExpandInputs({single, bad}, false, Language::Chinese);
        EXPECT_TRUE(list.files.empty());
        EXPECT_NE(list.error.find(bad), std::string::npos) << list.error;
    }
    // The Chinese message is exact: a fixed text followed by the path.
    EXPECT_EQ(ExpandInputs({temp / "nothing"}, false, Language::Chinese).error,
              "文件或文件夹不存在：" + temp / "nothing");
}

TEST(Inputs, TheOutputFolderFoundWhileListingIsLeftOutWithAllBelowIt) {
    TempFolder temp;
    const fs::path in = temp.Path() / "in";
    fs::create_directories(in / "out" / "sub");
    fs::create_directories(in / "sub");
    for (const char* name : {"a.txt", "sub/b.txt", "out/a.txt", "out/sub/b.txt"}) {
        WriteFile(in / name, "x");
    }
    fs::create_symlink(in / "out", temp.Path() / "link-to-out");
    const std::string dir = in.string();
    const std::vector<std::pair<std::string, std::string>> tree{{dir + "/a.txt", ""},
                                                                {dir + "/sub/b.txt", "sub"}};

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool recursive;
        std::string out;
        std::vector<std::pair<std::string, std::string>> expected;  // path, subfolder
        int skippedSubfolders;
        std::string skippedOut;
    };
    // The output folder is matched by where it resolves, so a link, a ".." or a trailing slash
    // still finds it. It is reported in skippedOut and is not counted in skippedSubfolders. Naming
    // it as an input takes its files, and a file named twice appears twice.
    const std::vector<Case> cases{
        {"recursive", {dir}, true, dir + "/out", tree, 0, dir + "/out"},
        {"out named through a link and another path",
         {dir},
         true,
         temp / "link-to-out",
         tree,
         0,
         dir + "/out"},
        {"out named with a trailing slash",
         {dir},
         true,
         dir + "/sub/../out/",
         tree,
         0,
         dir + "/out"},
        {"not recursive: out is no subfolder to take",
         {dir},
         false,
         dir + "/out",
         {{dir + "/a.txt", ""}},
         1,
         dir + "/out"},
        {"a folder below out is not out",
         {dir},
         true,
         dir + "/out/sub",
         {{dir + "/a.txt", ""}, {dir + "/out/a.txt", "out"}, {dir + "/sub/b.txt", "sub"}},
         0,
         dir + "/out/sub"},
        {"out named as an input is taken as named",
         {dir + "/out", dir + "/out/a.txt"},
         false,
         dir + "/out",
         {{dir + "/out/a.txt", ""}, {dir + "/out/a.txt", ""}},
         1,
         ""},
        {"without out, everything",
         {dir},
         true,
         "",
         {{dir + "/a.txt", ""},
          {dir + "/out/a.txt", "out"},
          {dir + "/out/sub/b.txt", "out/sub"},
          {dir + "/sub/b.txt", "sub"}},
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InputList list = ExpandInputs(c.arguments, c.recursive, Language::English, c.out);
        EXPECT_EQ(list.error, "");
        std::vector<std::pair<std::string, std::string>> files;
        for (const InputFile& file : list.files) files.emplace_back(file.path, file.subfolder);
        EXPECT_EQ(files, c.expected);
        EXPECT_EQ(list.skippedSubfolders, c.skippedSubfolders);
        EXPECT_EQ(list.skippedOut, c.skippedOut);
    }
}

TEST(Inputs, SharedOutputsAreThoseOfSeveralInputsAndPathsJoinWithoutDoubledSlashes) {
    // Only paths that occur more than once come back, each once, in first-seen order; distinct
    // paths give none.
    EXPECT_TRUE(SharedOutputs({"o/x.txt", "o/y.txt", "o/sub/x.txt"}).empty());
    EXPECT_EQ(SharedOutputs({"o/x.txt", "o/y.txt", "o/x.txt", "o/y.txt", "o/x.txt"}),
              (std::vector<std::string>{"o/x.txt", "o/y.txt"}));
    // JoinPath adds no second slash, an empty name returns the folder, and FolderOf gives "." for
    // a bare name and "/" for a file at the root.
    EXPECT_EQ(base::JoinPath("out", "a/b"), "out/a/b");
    EXPECT_EQ(base::JoinPath("out/", "x"), "out/x");
    EXPECT_EQ(base::JoinPath("out", ""), "out");
    EXPECT_EQ(base::JoinPath("/", "x"), "/x");
    EXPECT_EQ(base::FolderOf("a/b/c.txt"), "a/b");
    EXPECT_EQ(base::FolderOf("c.txt"), ".");
    EXPECT_EQ(base::FolderOf("/c.txt"), "/");
    EXPECT_EQ(base::NameOf("a/b/c.txt"), "c.txt");
}

TEST(Inputs, TheArticleIsReadAsTheWindowsBoxWouldHoldIt) {
    struct Case {
        const char* name;
        std::string bytes;
        Encoding encoding;
        Text expected;  // GBK
    };
    // Every '\n', "\r\n" and lone '\r' becomes "\r\n", and a UTF-8 BOM is dropped. GBK bytes pass
    // unchanged, including a second byte 0x5C that is not taken as a backslash. Text ends at the
    // first zero byte, and a typed backslash-n is left alone.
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

TEST(Inputs, ReadInputTellsAnEmptyFileFromAnUnreadableOneAndWhy) {
    TempFolder temp;
    // bytes starts non-empty to show ReadInput replaces its contents instead of appending.
    Bytes bytes{1, 2, 3};
    WriteFile(temp / "empty.txt", "");
    EXPECT_EQ(ReadInput(temp / "empty.txt", bytes), 0);
    EXPECT_TRUE(bytes.empty());
    WriteFile(temp / "full.txt", "abc");
    EXPECT_EQ(ReadInput(temp / "full.txt", bytes), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
    // A missing file returns ENOENT and a folder returns EISDIR, while an empty file is success
    // with no bytes.
    EXPECT_EQ(ReadInput(temp / "missing.txt", bytes), ENOENT);
    EXPECT_EQ(ReadInput(temp.Path().string(), bytes), EISDIR);
}

}  // namespace

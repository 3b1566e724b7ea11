/*
 * Exercises the output-file layer on real temporary folders: whole-file writes that replace a file
 * through a hidden temporary name, the sweep that removes hidden files of writers no longer
 * running, sync and close failures injected through SetFileSyncCallsForTesting, the shutdown that
 * stops further writes, and the reads and folder checks used to pick inputs. Each test gets a
 * fresh folder from mkdtemp, and InitGlobals runs before and after so a release of the shared
 * values in one test does not carry into the next. Tests that need a process to die, hold a lock
 * or end writing use fork, so the parent observes the result from outside.
 */
#include "generation/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "generation/shared_state.h"
#include "tests/support/temp_path.h"

namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;

// Copies the characters byte for byte, so embedded zero bytes reach the writer unchanged.
Bytes AsBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Directory order is unspecified, so the names are sorted. Hidden entries are listed too, which
// lets a test assert that the folder holds exactly the expected names and no leftover temporary
// file.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitGlobals();
        // mkdtemp fills the six X's in place, which is why pattern is a mutable string whose own
        // buffer is passed.
        std::string pattern = (test_support::TempRoot() / "output_file_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        InitGlobals();
        // remove_all also clears anything a failed case left behind, hidden files included.
        fs::remove_all(folder);
    }
    fs::path folder;
};

// Each case writes over the file the previous one left. The sequence covers a create, a shrink,
// embedded zero bytes, an empty file and 3 << 20 = 3,145,728 bytes. After each write the listing
// shows only a.txt, so the temporary name was renamed away.
TEST_F(OutputFileTest, WritesCreateOrReplaceWholeAndLeaveNothingElse) {
    const fs::path out = folder / "a.txt";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"create", "first"},
        {"replace with shorter", "2"},
        {"zero bytes and line breaks", std::string("a\0b\r\n", 5)},
        {"empty", ""},
        {"large", std::string(3 << 20, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteWholeFile(out.string(), AsBytes(c.bytes)));
        EXPECT_EQ(ReadFile(out), c.bytes);
        EXPECT_EQ(ReadWholeFile(out.string()), AsBytes(c.bytes));
        EXPECT_EQ(Names(folder), std::vector<std::string>{"a.txt"});
    }
    // A new file gets the usual permissions, as a plain create would give it.
    const mode_t mask = umask(0);
    // umask has no read-only form, so the line before read it by setting 0 and this line puts it
    // back.
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    // The expected mode is 0666 less the mask: for example 0644 under a mask of 022.
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(OutputFileTest, EveryNameTheFileSystemTakesIsWritten) {
    // The longest names a folder takes: 255 bytes, in one-byte and in three-byte characters,
    // and lengths around the point where a name built from the output's would pass it.
    struct Case {
        const char* name;
        std::string fileName;
    };
    const std::string han = "\xE6\x96\x87";  // one character of three bytes
    std::string longest;
    // 84 characters of three bytes give 252 bytes, and the three ASCII letters added in the case
    // reach 255.
    for (int i = 0; i < 84; ++i) longest += han;  // 252 bytes
    const std::vector<Case> cases = {
        {"241 bytes", std::string(237, 'a') + ".txt"},
        {"242 bytes", std::string(238, 'b') + ".txt"},
        {"250 bytes", std::string(246, 'c') + ".txt"},
        {"255 bytes", std::string(251, 'd') + ".txt"},
        {"255 bytes, three-byte characters", longest + "xyz"},
        {"hidden name", ".hidden"},
    };
    // Writing twice makes the second write a replacement of an existing file. The listing
    // afterwards shows only the name itself, so even at these lengths no hidden file stayed
    // behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = folder / c.fileName;
        ASSERT_TRUE(WriteWholeFile(out.string(), AsBytes("first")));
        ASSERT_TRUE(WriteWholeFile(out.string(), AsBytes("second")));
        EXPECT_EQ(ReadFile(out), "second");
        EXPECT_EQ(Names(folder), std::vector<std::string>{c.fileName});
        // Removing the file lets the next case's listing start from an empty folder.
        fs::remove(out);
    }
}

// A process id that no process has any more: that of a child that has ended.
pid_t DeadPid() {
    // The child exits at once and waitpid reaps it before the id is returned. No running process
    // and no zombie then carries that id.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// Builds a hidden name of the pattern the sweep looks for: a leading dot, a fixed prefix, a
// decimal process id, a counter and .part.
std::string TemporaryName(pid_t pid, int counter) {
    return ".chengyi-" + std::to_string(pid) + "-" + std::to_string(counter) + ".part";
}

// The sweep returns how many files it removed. It removes the regular files of this pattern whose
// process is gone. The file of a still-running writer that holds its lock stays, and so do this
// process's own file, look-alike names, a folder, a symbolic link and, where chown worked, another
// user's file.
TEST_F(OutputFileTest, HiddenFilesOfWritersThatNoLongerRunAreRemovedAndNothingElse) {
    // A writer killed after linking its file under the hidden name and before the rename: a
    // child takes the lock that a writer holds and is killed while it holds it.
    int ready[2];
    // The pipe makes the parent wait until the child has created, locked and written its hidden
    // file.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const std::string name = (folder / TemporaryName(getpid(), 1)).string();
        // O_EXCL creates the file under the child's own id, the way a writer would take its hidden
        // name.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        // On any failed step the child exits without signalling, so the parent's read sees end of
        // file and the assertion fails instead of hanging.
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(fd, "cut", 3) != 3) _exit(1);
        (void)!write(ready[1], "x", 1);
        // Blocks while holding the open, locked descriptor until the parent kills it.
        pause();
        _exit(0);
    }
    // The parent's write end must be closed before reading, or a child that died without
    // signalling would leave the read blocked forever.
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    const std::string held = TemporaryName(writer, 1);

    const pid_t dead = DeadPid();
    // Two files of the dead id with different counters: the only ones the first sweep should
    // remove.
    const std::vector<std::string> abandoned = {TemporaryName(dead, 1), TemporaryName(dead, 42)};
    for (const std::string& name : abandoned) std::ofstream(folder / name) << "cut";
    // Look-alikes of other programs, and names of the pattern that are no file of ours.
    const std::vector<std::string> foreign = {
        "." + std::string("chengyi-") + std::to_string(dead) + ".part",
        TemporaryName(dead, 1) + ".bak",
        "chengyi-" + std::to_string(dead) + "-1.part",
        ".chengyi-" + std::to_string(dead) + "-x.part",
        ".chengyi-0" + std::to_string(dead) + "-1.part",
        ".chengyi--1.part",
        ".a.txt." + std::to_string(dead) + ".1.part",
        TemporaryName(getpid(), 999999),  // this process's own
    };
    // Each name departs from the pattern in one way: no counter, a suffix after .part, no leading
    // dot, a counter that is not a number, a leading zero on the id, an empty id, or another
    // layout. The last one carries this live process's own id.
    for (const std::string& name : foreign) std::ofstream(folder / name) << "foreign";
    // A folder, a link and another user's file, each under a name of the pattern.
    fs::create_directory(folder / TemporaryName(dead, 2));
    std::ofstream(folder / "target.txt") << "target";
    fs::create_symlink(folder / "target.txt", folder / TemporaryName(dead, 3));
    std::ofstream(folder / TemporaryName(dead, 4)) << "other user";
    // chown to another owner usually needs privileges, so that file is checked only when the
    // change succeeded.
    const bool chowned = chown((folder / TemporaryName(dead, 4)).c_str(), 65534, 65534) == 0;

    // Only the two abandoned files are counted, because the held file's writer is still alive.
    EXPECT_EQ(RemoveAbandonedTemporaryFiles(folder.string()), 2);
    for (const std::string& name : abandoned) EXPECT_FALSE(fs::exists(folder / name)) << name;
    for (const std::string& name : foreign) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::is_directory(folder / TemporaryName(dead, 2)));
    EXPECT_TRUE(fs::is_symlink(folder / TemporaryName(dead, 3)));
    EXPECT_EQ(ReadFile(folder / "target.txt"), "target");
    if (chowned) {
        EXPECT_TRUE(fs::exists(folder / TemporaryName(dead, 4)));
    }
    // The writer that still runs keeps its file until it is gone.
    EXPECT_TRUE(fs::exists(folder / held));
    // flock locks go with the process, so once the writer is killed and reaped, a second sweep
    // finds exactly its file.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(RemoveAbandonedTemporaryFiles(folder.string()), 1);
    EXPECT_FALSE(fs::exists(folder / held));
    // A folder that does not exist gives a count of 0, not an error.
    EXPECT_EQ(RemoveAbandonedTemporaryFiles((folder / "missing").string()), 0);
}

// Each failing target must leave no new entry, no stray temporary, an untouched kept.txt and an
// empty dir.
TEST_F(OutputFileTest, FailuresWriteNothing) {
    ASSERT_TRUE(WriteWholeFile((folder / "kept.txt").string(), AsBytes("kept")));
    fs::create_directory(folder / "dir");
    struct Case {
        const char* name;
        fs::path path;
    };
    const std::vector<Case> cases = {
        {"missing folder", folder / "missing" / "a.txt"},
        {"a folder in the way", folder / "dir"},
        {"empty path", fs::path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(WriteWholeFile(c.path.string(), AsBytes("new")));
    }
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"dir", "kept.txt"}));
    EXPECT_TRUE(fs::is_empty(folder / "dir"));
}

// Injected as the data-sync call. It fails with EIO and leaves the descriptor open, so the writer
// still has to close it.
int FailWithIo(int) {
    errno = EIO;
    return -1;
}

// Injected as the close call. It really closes the descriptor, so nothing leaks, yet it reports
// EIO.
int CloseAndFail(int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
}

// A replaced file keeps its mode; the data is synced before the file takes a name, and a sync
// or close that fails is a failure that keeps the earlier file.
TEST_F(OutputFileTest, WritesKeepTheModeAndReportEveryFailureOfTheirSync) {
    // Reads the mask by setting it, and the next line puts it back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct Case {
        const char* name;
        bool earlier;          // a file is there before
        mode_t earlierMode;    // its mode
        int (*dataSync)(int);  // null: the system's
        // A null here means the system's close.
        int (*close)(int);
        bool written;
        mode_t mode;  // of the file afterwards
    };
    // When the sync fails, the earlier file survives with its 0640 mode and old content. When the
    // close of a brand-new file fails, no file exists afterwards.
    const std::vector<Case> cases = {
        {"a new file", false, 0, nullptr, nullptr, true, 0666 & ~mask},
        {"a private file stays private", true, 0600, nullptr, nullptr, true, 0600},
        {"an executable stays executable", true, 0755, nullptr, nullptr, true, 0755},
        {"the sync fails", true, 0640, FailWithIo, nullptr, false, 0640},
        {"the close fails", false, 0, nullptr, CloseAndFail, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = folder / "a.txt";
        fs::remove(out);
        if (c.earlier) {
            ASSERT_TRUE(WriteWholeFile(out.string(), AsBytes("earlier")));
            ASSERT_EQ(::chmod(out.c_str(), c.earlierMode), 0);
        }
        // The third argument is the file-system sync used by SyncFileSystems, and null keeps each
        // call at the system's. The calls are reset right after the write so an injected failure
        // cannot reach later cases.
        SetFileSyncCallsForTesting(c.dataSync, c.close, nullptr);
        // The result is an errno value, or 0 on success.
        const int error = WriteOutputFile(out.string(), "new");
        SetFileSyncCallsForTesting(nullptr, nullptr, nullptr);
        EXPECT_EQ(error == 0, c.written) << std::strerror(error);
        if (!c.written) {
            EXPECT_EQ(error, EIO);
        }
        // With no write and no earlier file there is nothing to stat. Otherwise mode and content
        // show whether the replacement took place.
        if (c.written || c.earlier) {
            struct stat info {};
            ASSERT_EQ(::stat(out.c_str(), &info), 0);
            // Masking with 07777 keeps the setuid, setgid and sticky bits, so any bit the writer
            // added would also fail the comparison.
            EXPECT_EQ(info.st_mode & 07777, c.mode);
            EXPECT_EQ(ReadFile(out), c.written ? "new" : "earlier");
        }
        // No hidden file is left, whatever happened.
        for (const std::string& name : Names(folder)) EXPECT_EQ(name, "a.txt");
    }
}

// A failed sync of a file system is told; a folder that has gone holds nothing to sync.
TEST_F(OutputFileTest, SyncingFileSystemsTellsItsFailureButNotAFolderThatHasGone) {
    const std::string here = folder.string();
    const std::string gone = (folder / "gone").string();
    // The same folder twice and a missing one together give 0, because a folder that has gone is
    // skipped rather than reported.
    EXPECT_EQ(SyncFileSystems({here, gone, here}), 0);
    SetFileSyncCallsForTesting(nullptr, nullptr, FailWithIo);
    // With the file-system sync failing, EIO comes back even though the missing folder comes
    // first. Skipping that folder does not end the pass.
    EXPECT_EQ(SyncFileSystems({gone, here}), EIO);
    SetFileSyncCallsForTesting(nullptr, nullptr, nullptr);
}

// At program end, every hidden file that a writer linked and did not rename is removed, and
// no writer links another: a polite end leaves nothing behind.
TEST_F(OutputFileTest, AfterTheEndNoWriterLinksAHiddenFile) {
    // RemovePendingOutputs ends writing for the whole program, so it runs in a child and leaves
    // the parent's later tests unaffected.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const fs::path out = folder / "a.txt";
        RemovePendingOutputs();
        const int error = WriteOutputFile(out.string(), "late");
        // The exit code carries all three checks back: the write returns ECANCELED, no output
        // exists, and the folder holds no hidden file either.
        _exit(error == ECANCELED && !fs::exists(out) && fs::is_empty(folder) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// After ReleaseGlobals a write reports failure, keeps the earlier content and leaves no hidden
// file.
TEST_F(OutputFileTest, NothingIsCommittedAfterTheValuesAreReleased) {
    const fs::path out = folder / "a.txt";
    ASSERT_TRUE(WriteWholeFile(out.string(), AsBytes("before")));
    ReleaseGlobals();
    EXPECT_FALSE(WriteWholeFile(out.string(), AsBytes("after")));
    EXPECT_EQ(ReadFile(out), "before");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"a.txt"});
}

// A missing file, a folder and an empty path all read as empty, just as an empty file would.
TEST_F(OutputFileTest, ReadsGiveEmptyForWhatIsNoReadableFile) {
    fs::create_directory(folder / "dir");
    for (const fs::path& path : {folder / "missing.txt", folder / "dir", fs::path()}) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(ReadWholeFile(path.string()).empty());
    }
}

// Returns, in input order, the files whose folder resolves to the given folder, with links
// followed in both paths. A file that is itself a link counts for the folder it sits in and for
// its target's folder. A folder that does not exist matches nothing.
TEST_F(OutputFileTest, InputsInFolderFindsTheFolderUnderEveryNameAndThroughLinks) {
    const fs::path inputs = folder / "in";
    const fs::path outputs = folder / "out";
    fs::create_directories(inputs / "sub");
    fs::create_directories(outputs);
    fs::create_directory_symlink(inputs, folder / "link");
    std::ofstream(outputs / "target.txt") << "x";
    // A link elsewhere that leads into the out folder: writing there replaces its target.
    fs::create_symlink(outputs / "target.txt", inputs / "h.txt");
    const std::vector<NativePath> files = {
        (inputs / "a.txt").string(),
        (inputs / "sub" / "b.txt").string(),
        (outputs / "c.txt").string(),
        (folder / "link" / "d.txt").string(),
        (inputs / "sub" / ".." / "e.txt").string(),
        (inputs / "." / "f.txt").string(),
        "g.txt",
        (inputs / "h.txt").string(),
    };
    struct Case {
        const char* name;
        NativePath folder;
        std::vector<NativePath> inside;
    };
    // Files 0, 3, 4 and 5 resolve to in through their folders, and 7 sits there by its own name.
    // b.txt lies one level down and is not counted for in.
    const std::vector<NativePath> inInputs = {files[0], files[3], files[4], files[5], files[7]};
    const std::vector<Case> cases = {
        {"the folder", inputs.string(), inInputs},
        {"through a link", (folder / "link").string(), inInputs},
        {"with a trailing slash and a dot", inputs.string() + "/./", inInputs},
        {"a subfolder", (inputs / "sub").string(), {files[1]}},
        {"another folder, and the target of a link", outputs.string(), {files[2], files[7]}},
        {"a folder that is not there", (folder / "missing").string(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InputsInFolder(files, c.folder), c.inside);
    }
    // A bare name lies in the current folder.
    EXPECT_EQ(InputsInFolder({"g.txt"}, fs::current_path().string()),
              std::vector<NativePath>{"g.txt"});
}

// The output must be a regular file of the input's name whose time is later than the input's:
// a.txt's output is 50 s newer and counts, while b.txt's is 50 s older and does not. A folder in
// the output's place, the input's own folder, an empty folder name or a missing input all give
// false.
TEST_F(OutputFileTest, AnOutputCountsAsDoneOnlyWhenItIsNewerThanItsInput) {
    const fs::path in = folder / "in";
    const fs::path out = folder / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    // Times are set relative to now, so they differ by a clear 50 s whatever the clock's
    // granularity.
    const auto at = [](const fs::path& path, int seconds) {
        fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
    };
    std::ofstream(in / "a.txt") << "a";
    std::ofstream(in / "b.txt") << "b";
    std::ofstream(in / "c.txt") << "c";
    std::ofstream(out / "a.txt") << "A";
    std::ofstream(out / "b.txt") << "B";
    fs::create_directory(out / "d.txt");
    std::ofstream(in / "d.txt") << "d";
    at(in / "a.txt", -100);
    at(out / "a.txt", -50);
    at(in / "b.txt", -50);
    at(out / "b.txt", -100);
    struct Case {
        const char* name;
        fs::path input;
        NativePath folder;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"newer output", in / "a.txt", out.string(), true},
        {"older output", in / "b.txt", out.string(), false},
        {"no output", in / "c.txt", out.string(), false},
        {"a folder in the output's place", in / "d.txt", out.string(), false},
        {"the input itself", in / "a.txt", in.string(), false},
        {"no folder", in / "a.txt", "", false},
        {"no input", in / "gone.txt", out.string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HasNewerOutput(c.input.string(), c.folder), c.newer);
    }
}

}  // namespace

// A file found by listing a folder is read only while its name leads to the file the listing
// saw; a file named by the user is read through its link as before.
TEST_F(OutputFileTest, AListedInputIsReadOnlyWhileItsNameLeadsToTheFileTheListingSaw) {
    const fs::path secret = folder / "secret.txt";
    std::ofstream(secret) << "private";
    struct Case {
        const char* name;
        void (*change)(const fs::path& input, const fs::path& secret);  // after the listing
        bool listed;
        std::string content;  // empty: nothing read
        bool replaced;
        int error;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](const fs::path&, const fs::path&) {}, true, "mine", false, 0},
        {"rewritten in place",
         [](const fs::path& input, const fs::path&) { std::ofstream(input) << "edited"; }, true,
         "edited", false, 0},
        {"a link put in its place",
         [](const fs::path& input, const fs::path& secret) {
             fs::remove(input);
             fs::create_symlink(secret, input);
         },
         true, "", true, ESTALE},
        {"another file renamed over it",
         [](const fs::path& input, const fs::path& secret) {
             fs::copy_file(secret, input.string() + ".new");
             fs::rename(input.string() + ".new", input);
         },
         true, "", true, ESTALE},
        {"a hard link to another file in its place",
         [](const fs::path& input, const fs::path& secret) {
             fs::remove(input);
             fs::create_hard_link(secret, input);
         },
         true, "", true, ESTALE},
        {"gone", [](const fs::path& input, const fs::path&) { fs::remove(input); }, true, "", false,
         ENOENT},
        {"named, a link is followed",
         [](const fs::path& input, const fs::path& secret) {
             fs::remove(input);
             fs::create_symlink(secret, input);
         },
         false, "private", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input = folder / "a.txt";
        fs::remove(input);
        std::ofstream(input) << "mine";
        // The identity is taken as a listing would take it, and each change is made after it,
        // between listing and reading.
        const std::optional<FileIdentity> seen = EntryIdentity(input.string());
        ASSERT_TRUE(seen);
        c.change(input, secret);
        // With an identity, ReadInputFile refuses a name that now leads to another file, marks it
        // replaced and reports ESTALE. A rewrite in place keeps the identity and is read. A
        // removed file gives ENOENT without being marked replaced. Without an identity, the name
        // is opened like any path the user gave, with links followed.
        const InputRead read =
            ReadInputFile(input.string(), c.listed ? seen : std::optional<FileIdentity>());
        // No case reads an empty file, so an empty expectation stands for no content at all.
        EXPECT_EQ(read.content.has_value(), !c.content.empty());
        if (read.content) {
            EXPECT_EQ(std::string(read.content->begin(), read.content->end()), c.content);
        }
        EXPECT_EQ(read.replaced, c.replaced);
        EXPECT_EQ(read.error, c.error);
    }
}

// An output may carry the time of its input as it was read: an input changed after that is
// newer than its output, one left alone is not.
TEST_F(OutputFileTest, AnOutputStampedWithItsInputsTimeIsUpToDateUntilTheInputChanges) {
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    const fs::path in = folder / "in" / "a.txt";
    std::ofstream(in) << "a";
    fs::last_write_time(in, fs::file_time_type::clock::now() - std::chrono::seconds(100));
    const InputRead read = ReadInputFile(in.string());
    ASSERT_TRUE(read.content);
    // The last argument sets the output's modification time to the input's time as read, so the
    // two stat records must match to the nanosecond.
    ASSERT_EQ(WriteOutputFile((folder / "out" / "a.txt").string(), "A", DataSync::WhenReplacing,
                              read.modified),
              0);
    struct stat input {
    }, output{};
    ASSERT_EQ(::stat(in.c_str(), &input), 0);
    ASSERT_EQ(::stat((folder / "out" / "a.txt").c_str(), &output), 0);
    EXPECT_EQ(output.st_mtim.tv_sec, input.st_mtim.tv_sec);
    EXPECT_EQ(output.st_mtim.tv_nsec, input.st_mtim.tv_nsec);
    // An output whose time equals its input's counts as up to date, unlike the input's own folder
    // in the earlier test.
    EXPECT_TRUE(HasNewerOutput(in.string(), (folder / "out").string()));
    // Writing the input moves its time to now, 100 s past the stamp, so the output is no longer
    // newer.
    std::ofstream(in) << "edited";
    EXPECT_FALSE(HasNewerOutput(in.string(), (folder / "out").string()));
}

#include "generation/batch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/open_files.h"
#include "generation/protocol.h"
#include "generation/shared_state.h"
#include "tests/support/local_peer.h"
#include "tests/support/temp_path.h"
#include "tests/support/uploads.h"
#include "text/codepage.h"
#include "web/web_access.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::EchoReply;
using test_support::LocalPeer;
using test_support::ReadFile;
using test_support::Reply;
using test_support::Request;
using test_support::UploadedContent;
using test_support::UploadedName;
using test_support::WriteFile;

// Dialogs that answer from a script and record what they were shown.
class ScriptedDialogs : public BatchDialogs {
public:
    NativePath ChooseFolder(const Text& prompt) override {
        prompts.push_back(prompt);
        return Next(folders);
    }
    std::vector<NativePath> ChooseFiles(const Text& title, const NativePath& folder) override {
        prompts.push_back(title);
        startFolders.push_back(folder);
        return Next(fileLists);
    }
    void ShowMessage(const Text& text, const Text& caption) override {
        messages.push_back(caption + "|" + text);
    }
    bool Ask(const Text& question, const Text& caption) override {
        questions.push_back(caption + "|" + question);
        return !yesNo.empty() && Next(yesNo);
    }
    int Choose(const Text& question, const Text& caption, const std::vector<Text>& answers,
               int defaultAnswer) override {
        questions.push_back(caption + "|" + question);
        offered.push_back(answers);
        return choices.empty() ? defaultAnswer : Next(choices);
    }

    // Answers, in order; an exhausted script answers as a cancelled dialog does, No to a
    // question, and the default to a choice.
    std::deque<NativePath> folders;
    std::deque<std::vector<NativePath>> fileLists;
    std::deque<bool> yesNo;
    std::deque<int> choices;

    std::vector<Text> prompts;
    std::vector<NativePath> startFolders;
    std::vector<Text> messages;
    std::vector<Text> questions;
    std::vector<std::vector<Text>> offered;

private:
    template <typename T>
    static T Next(std::deque<T>& answers) {
        if (answers.empty()) return T();
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

// Counts the requests that the peer is answering at once, and the most at any moment.
class InFlight {
public:
    // Counts one request in for as long as `hold` lasts.
    void During(std::chrono::milliseconds hold) {
        const int now = ++now_;
        for (int seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(hold);
        --now_;
    }
    int Most() const { return most_.load(); }

private:
    std::atomic<int> now_{0}, most_{0};
};

// `count` files named 0.txt, 1.txt, ... holding their number.
std::vector<std::pair<std::string, std::string>> NumberedFiles(int count) {
    std::vector<std::pair<std::string, std::string>> files;
    files.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        files.push_back({std::to_string(i) + ".txt", std::to_string(i)});
    return files;
}

// Holds the peer's replies until Open is called.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void Open() {
        std::scoped_lock lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits until `count` replies are held.
    bool AwaitWaiting(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Threads of this process now.
int Threads() {
    return static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// Waits (up to 10 s) until no thread of this process has ended for 200 ms: a worker that has
// finished its last file ends its thread a moment later.
void WaitForThreadsToEnd() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int last = Threads();
    auto steadySince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        const int now = Threads();
        if (now < last) steadySince = std::chrono::steady_clock::now();
        last = now;
        if (last == 1 || std::chrono::steady_clock::now() - steadySince > 200ms) return;
    }
}

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitGlobals();
        std::string pattern = (test_support::TempRoot() / "batch_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        inputs = root / "in";
        outputs = root / "out";
        fs::create_directories(inputs);
        fs::create_directories(outputs);
    }
    void TearDown() override {
        pool.reset();  // stops, and waits for its workers
        InitGlobals();
        fs::remove_all(root);
    }

    // The window's pool for the service at `url`, writing GBK, the window's own encoding
    // (the encoding of outputs has tests of its own); `maxInFlight` as in PoolPolicy.
    UploadPool& PoolFor(const std::string& url, int maxInFlight = 0) {
        PoolPolicy policy = WindowPoolPolicy(url);
        policy.upload.encoding = OutputEncoding::Gbk;
        policy.maxInFlight = maxInFlight;
        pool = std::make_unique<UploadPool>(std::move(policy));
        return *pool;
    }
    // The batch button with the pool for `url`.
    BatchStart Click(const std::string& url) { return OnBatchClicked(dialogs, PoolFor(url)); }
    bool Wait(std::chrono::milliseconds timeout = 30s) { return !pool || pool->Wait(timeout); }

    // Creates the input files and imports them through the dialog.
    std::vector<NativePath> Import(const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<NativePath> paths;
        for (const auto& [name, content] : files) {
            WriteFile(inputs / name, content);
            paths.push_back((inputs / name).string());
        }
        dialogs.fileLists.push_back(paths);
        OnImportClicked(dialogs);
        return paths;
    }

    void ChooseOutputs() {
        dialogs.folders.push_back(outputs.string());
        OnChooseDirClicked(dialogs);
    }

    fs::path root, inputs, outputs;
    ScriptedDialogs dialogs;
    std::unique_ptr<UploadPool> pool;
};

TEST_F(BatchTest, NoSaveDirectoryShowsTheMessageAndStartsNothing) {
    LocalPeer peer({Reply::Full(200, "{\"str\":\"x\"}")});
    const std::string empty = EmptySaveDirectoryMessage;
    const std::string message = MessageCaption + "|" + empty;

    Click(peer.Url("/api.php"));  // nothing imported either
    Import({{"a.txt", "one"}});
    Click(peer.Url("/api.php"));
    EXPECT_EQ(dialogs.messages, std::vector<Text>(2, message));
    EXPECT_FALSE(pool->Busy());
    EXPECT_EQ(peer.RequestCount(), 0u);
    // A folder chooser cancelled after a folder was chosen keeps that folder: a cancel is not
    // a choice.
    ChooseOutputs();
    OnChooseDirClicked(dialogs);
    EXPECT_EQ(SaveDirectory(), outputs.string());
}

TEST_F(BatchTest, DialogsGetTheirTextsAndAnswersReplaceTheValues) {
    Import({{"a.txt", "1"}, {"b.txt", "2"}});
    EXPECT_EQ(ImportedFileCount(), 2u);
    // A second import replaces the list; a cancelled one keeps it.
    Import({{"c.txt", "3"}});
    EXPECT_EQ(ImportedFileCount(), 1u);
    EXPECT_EQ(ImportedFile(1), (inputs / "c.txt").string());
    OnImportClicked(dialogs);
    EXPECT_EQ(ImportedFileCount(), 1u);
    ChooseOutputs();

    EXPECT_EQ(dialogs.prompts.front(), ChooseFilesTitle);
    EXPECT_EQ(dialogs.prompts.back(), ChooseFolderPrompt);
    // The file dialog starts in the folder of the running program.
    EXPECT_EQ(dialogs.startFolders.front(), fs::canonical("/proc/self/exe").parent_path().string());
}

TEST_F(BatchTest, EveryFileIsUploadedAndItsResultWrittenUnderItsName) {
    LocalPeer peer(EchoReply);
    const std::string url = peer.Url("/api.php");
    Import({{"a.txt", "one\r\ntwo"}, {"b.txt", "three"}, {"c.md", "#"}});
    ChooseOutputs();

    Click(url);
    ASSERT_TRUE(Wait());

    EXPECT_EQ(ReadFile(outputs / "a.txt"), "R:one\r\ntwo");
    EXPECT_EQ(ReadFile(outputs / "b.txt"), "R:three");
    EXPECT_EQ(ReadFile(outputs / "c.md"), "R:#");
    // The temporary files are gone: only the three outputs are there.
    EXPECT_EQ(std::distance(fs::directory_iterator(outputs), fs::directory_iterator()), 3);

    // Each request is the upload: the multipart header text, the default lines, the body.
    const std::vector<Request> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const Request& request : requests) {
        const std::string name = UploadedName(request.body);
        SCOPED_TRACE(name);
        const std::string content = ReadFile(inputs / name);
        const Bytes body = BuildUploadBody(name, Bytes(content.begin(), content.end()));
        EXPECT_EQ(request.bytes, "POST /api.php HTTP/1.1\r\nHost: " + peer.Address() +
                                     "\r\nUser-Agent: " + DefaultUserAgent +
                                     "\r\nContent-Type:multipart/form-data; "
                                     "boundary=----EwkTovUpipKzdeiddgT4XiIgPWPhuU52xE\r\n"
                                     "Accept: */*\r\nReferer: " +
                                     url + "\r\nAccept-Language: zh-cn\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" +
                                     std::string(body.begin(), body.end()));
    }

    // Pressing the button again asks about the outputs that are newer than their inputs: by
    // default they are skipped and only the changed file goes again.
    std::this_thread::sleep_for(10ms);  // a modification time after the outputs'
    WriteFile(inputs / "b.txt", "four");
    OnBatchClicked(dialogs, *pool);
    ASSERT_TRUE(Wait());
    EXPECT_EQ(dialogs.questions,
              std::vector<Text>{
                  MessageCaption + "|" +
                  Utf8ToGbk("保存目录中已有 2 个同名结果文件。跳过这些文件，只处理其余 1 个？")});
    EXPECT_EQ(dialogs.offered.back(),
              (std::vector<Text>{SkipExistingAnswer, RedoAllAnswer, CancelAnswer}));
    EXPECT_EQ(peer.RequestCount(), 4u);
    EXPECT_EQ(ReadFile(outputs / "b.txt"), "R:four");
    PoolCounts counts = pool->Counts();
    EXPECT_EQ(counts.skipped, 2);
    EXPECT_EQ(counts.written, 1);
    EXPECT_EQ(pool->States(),
              (std::vector<FileState>{FileState::Skipped, FileState::Written, FileState::Skipped}));
    // Cancel starts nothing; all again repeats every upload and replaces the outputs.
    dialogs.choices = {2, 1};
    EXPECT_EQ(OnBatchClicked(dialogs, *pool).result, BatchStart::Result::Declined);
    EXPECT_EQ(OnBatchClicked(dialogs, *pool).result, BatchStart::Result::Started);
    ASSERT_TRUE(Wait());
    EXPECT_EQ(peer.RequestCount(), 7u);
    counts = pool->Counts();
    EXPECT_EQ(counts.written, 3);
    EXPECT_EQ(counts.skipped, 0);
}

TEST_F(BatchTest, NamesAreSentInGbkAndWrittenUnderTheirNativeNames) {
    LocalPeer peer([](const Request& request, std::size_t) {
        // The reply is UTF-8; its "str" is written in GBK.
        return Reply::Full(200, "{\"str\":\"\xE4\xB8\xAD " + UploadedContent(request.body) + "\"}");
    });
    struct Case {
        const char* name;
        std::string nativeName;  // UTF-8
        std::string wireName;    // GBK
    };
    const std::vector<Case> cases = {
        {"Chinese name", "\xE6\x96\x87\xE7\xAB\xA0.txt", "\xCE\xC4\xD5\xC2.txt"},    // 文章.txt
        {"second byte 5C", "\xE4\xB9\x97\xE7\x9B\xB6.txt", "\x81\x5C\xB1\x5C.txt"},  // 乗盶.txt
        {"no GBK form", "\xF0\x9F\x98\x80.txt", "?.txt"},                            // U+1F600
        {"quote in name", "say \"hi\".txt", "say %22hi%22.txt"},
        {"longest name", std::string(251, 'n') + ".txt", std::string(251, 'n') + ".txt"},
    };
    std::vector<std::pair<std::string, std::string>> files;
    files.reserve(cases.size());
    for (const Case& c : cases) files.push_back({c.nativeName, c.name});
    Import(files);
    ChooseOutputs();
    Click(peer.Url("/api.php"));
    ASSERT_TRUE(Wait());

    std::vector<std::string> sentNames;
    for (const Request& request : peer.Requests()) sentNames.push_back(UploadedName(request.body));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(std::find(sentNames.begin(), sentNames.end(), c.wireName), sentNames.end());
        EXPECT_EQ(ReadFile(outputs / c.nativeName), "\xD6\xD0 " + std::string(c.name));
    }
}

TEST_F(BatchTest, FailuresLeaveEarlierOutputsUntouchedAndTellWhy) {
    struct Case {
        const char* name;
        Reply reply;
        std::string output;  // what the output file holds afterwards
        FailureKind kind;
    };
    const std::vector<Case> cases = {
        {"connection reset", Reply().Reset(), "earlier", FailureKind::Broken},
        {"closed without reply", Reply().Close(), "earlier", FailureKind::Broken},
        {"not JSON", Reply::Full(200, "<html>error</html>"), "earlier", FailureKind::NotJson},
        {"empty body", Reply::Full(502, ""), "earlier", FailureKind::HttpStatus},
        {"no str member", Reply::Full(200, "{\"ck\":\"x\"}"), "earlier", FailureKind::NoRewrite},
        {"null str", Reply::Full(200, "{\"str\":null}"), "earlier", FailureKind::NoRewrite},
        {"the service's reason", Reply::Full(200, "{\"error\":\"no\"}"), "earlier",
         FailureKind::ServiceReason},
        {"cut short",
         Reply().Send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"str\":").Close(), "earlier",
         FailureKind::Broken},
        // Only a real rewrite replaces the earlier file.
        {"empty str", Reply::Full(200, "{\"str\":\"\"}"), "earlier", FailureKind::NoRewrite},
        {"array str", Reply::Full(200, "{\"str\":[]}"), "earlier", FailureKind::NoRewrite},
        {"object str", Reply::Full(200, "{\"str\":{}}"), "earlier", FailureKind::NoRewrite},
        {"error status with str", Reply::Full(500, "{\"str\":\"<h1>error</h1>\"}"), "earlier",
         FailureKind::HttpStatus},
        {"number str", Reply::Full(200, "{\"str\":5}"), "5", FailureKind::None},
        {"boolean str", Reply::Full(200, "{\"str\":true}"), "true", FailureKind::None},
    };
    const std::vector<NativePath> paths = Import({{"a.txt", "content"}});
    ChooseOutputs();
    const auto check = [&](const char* name, FailureKind kind, const std::string& output) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(outputs / "a.txt"), output);
        const std::vector<FileOutcome> outcomes = pool->TakeOutcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].failure.kind, kind);
        EXPECT_EQ(outcomes[0].state,
                  kind == FailureKind::None ? FileState::Written : FileState::Failed);
        EXPECT_EQ(outcomes[0].input, paths[0]);
        EXPECT_EQ(outcomes[0].batch, pool->Counts().batch);
        EXPECT_EQ(outcomes[0].output,
                  kind == FailureKind::None ? (outputs / "a.txt").string() : NativePath());
        EXPECT_EQ(outcomes[0].bytesIn, 7u);
        EXPECT_EQ(outcomes[0].bytesOut, kind == FailureKind::None ? output.size() : 0u);
        const PoolCounts counts = pool->Counts();
        EXPECT_EQ(counts.total, 1);
        EXPECT_EQ(counts.InFlight() + counts.waiting, 0);
        EXPECT_EQ(counts.written, kind == FailureKind::None ? 1 : 0);
        EXPECT_EQ(counts.failed, kind == FailureKind::None ? 0 : 1);
    };
    for (const Case& c : cases) {
        WriteFile(outputs / "a.txt", "earlier");
        LocalPeer peer({c.reply});
        dialogs.choices.push_back(1);  // the earlier output is newer: sent all the same
        Click(peer.Url("/api.php"));
        ASSERT_TRUE(Wait());
        check(c.name, c.kind, c.output);
    }
    // A server that is not there at all.
    const std::string url = test_support::UnreachableUrl("/api.php");
    WriteFile(outputs / "a.txt", "earlier");
    dialogs.choices.push_back(1);
    Click(url);
    ASSERT_TRUE(Wait());
    check("no server", FailureKind::CannotConnect, "earlier");
}

TEST_F(BatchTest, UnreadableInputsAreNotUploadedAndTheirEarlierOutputsStay) {
    LocalPeer peer(EchoReply);
    const std::vector<NativePath> paths = Import({{"gone.txt", "x"},
                                                  {"folder.txt", "x"},
                                                  {"fifo.txt", "x"},
                                                  {"socket.txt", "x"},
                                                  {"locked.txt", "x"},
                                                  {"empty.txt", ""},
                                                  {"a.txt", "one"}});
    // What stands at each imported path once the batch starts.
    fs::remove(paths[0]);
    fs::remove(paths[1]);
    fs::create_directory(paths[1]);
    fs::remove(paths[2]);
    ASSERT_EQ(mkfifo(paths[2].c_str(), 0600), 0);
    fs::remove(paths[3]);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(paths[3].size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, paths[3].c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A file without read permission stops only a reader without the power to override it.
    fs::permissions(paths[4], fs::perms::none);
    const bool lockedIsReadable = access(paths[4].c_str(), R_OK) == 0;
    ChooseOutputs();
    for (const NativePath& path : paths) WriteFile(outputs / fs::path(path).filename(), "earlier");

    dialogs.choices.push_back(1);  // the earlier outputs are newer: sent all the same
    Click(peer.Url("/api.php"));
    ASSERT_TRUE(Wait());
    close(listener);

    std::vector<std::string> sent;
    for (const Request& request : peer.Requests()) sent.push_back(UploadedName(request.body));
    std::sort(sent.begin(), sent.end());
    // An empty input is skipped (as no text), keeping its earlier output.
    std::vector<std::string> expected = {"a.txt"};
    if (lockedIsReadable) expected = {"a.txt", "locked.txt"};
    EXPECT_EQ(sent, expected);
    struct Case {
        const char* name;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"gone.txt", "earlier"},
        {"folder.txt", "earlier"},
        {"fifo.txt", "earlier"},
        {"socket.txt", "earlier"},
        {"empty.txt", "earlier"},
        {"a.txt", "R:one"},
        {"locked.txt", lockedIsReadable ? "R:x" : "earlier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadFile(outputs / c.name), c.output);
    }
}

TEST_F(BatchTest, ABatchRemovesHiddenFilesLeftByAWriterThatWasKilled) {
    LocalPeer peer(EchoReply);
    // A writer killed part-way: a child that writes an output and is killed before it can
    // rename it, left as what it leaves, a file of the hidden pattern that no one holds.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string left = ".chengyi-" + std::to_string(child) + "-7.part";
    const std::string lookAlike = ".chengyi-" + std::to_string(child) + "-7.part~";
    WriteFile(outputs / left, "cut");
    WriteFile(outputs / lookAlike, "someone else's");
    // Failing uploads write nothing; the batch into the folder removes the leftover all the
    // same.
    Import({{"a.txt", "one"}});
    fs::remove(inputs / "a.txt");
    ChooseOutputs();
    Click(peer.Url("/api.php"));
    ASSERT_TRUE(Wait());
    EXPECT_FALSE(fs::exists(outputs / left));
    EXPECT_EQ(ReadFile(outputs / lookAlike), "someone else's");
}

TEST_F(BatchTest, SaveDirectoryMayHoldTheInputs) {
    LocalPeer peer(EchoReply);
    const std::vector<NativePath> paths = Import({{"a.txt", "one"}, {"b.txt", "two"}});
    dialogs.folders.push_back(inputs.string());
    OnChooseDirClicked(dialogs);
    // The button asks first, as the inputs would be replaced; No (the default) starts nothing.
    EXPECT_EQ(Click(peer.Url("/api.php")).result, BatchStart::Result::Declined);
    EXPECT_EQ(dialogs.questions,
              std::vector<Text>{MessageCaption + "|" + ReplaceInputsQuestion(2)});
    EXPECT_EQ(ReplaceInputsQuestion(2),
              Utf8ToGbk("保存目录中有 2 个要处理的文件，处理后它们将被改写结果替换。仍要开始吗？"));
    dialogs.yesNo.push_back(true);
    EXPECT_EQ(Click(peer.Url("/api.php")).result, BatchStart::Result::Started);
    ASSERT_TRUE(Wait());
    // An input is not an output newer than itself: nothing is skipped.
    EXPECT_EQ(dialogs.questions.size(), 2u);
    // Each input is replaced by its result once its worker has read it.
    EXPECT_EQ(ReadFile(paths[0]), "R:one");
    EXPECT_EQ(ReadFile(paths[1]), "R:two");
}

TEST_F(BatchTest, BatchesAreNumberedCountedAndStartedForExactlyTheirFiles) {
    Gate gate;
    LocalPeer peer([&](const Request& request, std::size_t) {
        gate.Wait();
        return EchoReply(request);
    });
    const std::string url = peer.Url("/api.php");
    const std::vector<NativePath> paths = Import({{"a.txt", "one"}, {"b.txt", "two"}});
    ChooseOutputs();
    UploadPool& pool = PoolFor(url);
    // No imported files: no batch.
    SetImportedFiles({});
    EXPECT_EQ(OnBatchClicked(dialogs, pool).result, BatchStart::Result::NoFiles);
    EXPECT_EQ(pool.Counts().batch, 0);
    SetImportedFiles(paths);

    const BatchStart first = OnBatchClicked(dialogs, pool);
    EXPECT_EQ(first.result, BatchStart::Result::Started);
    EXPECT_EQ(first.batch, 1);
    ASSERT_TRUE(gate.AwaitWaiting(2));
    PoolCounts counts = pool.Counts();
    EXPECT_EQ(counts.batch, 1);
    EXPECT_EQ(counts.total, 2);
    EXPECT_EQ(counts.uploading, 2);
    EXPECT_EQ(counts.written + counts.failed, 0);
    EXPECT_EQ(pool.States(), std::vector<FileState>(2, FileState::Uploading));
    EXPECT_TRUE(pool.TakeOutcomes().empty());
    // One batch at a time: another click while it runs starts nothing.
    EXPECT_EQ(OnBatchClicked(dialogs, pool).result, BatchStart::Result::Busy);
    gate.Open();
    ASSERT_TRUE(pool.Wait(30s));

    // Run again for a chosen list: the imported list plays no part.
    SetImportedFiles({});
    WriteFile(inputs / "c.txt", "three");
    dialogs.choices.push_back(1);  // a.txt has a newer output: sent all the same
    const BatchStart again = StartBatchOf(
        {(inputs / "c.txt").string(), (inputs / "gone.txt").string(), paths[0]}, dialogs, pool);
    EXPECT_EQ(again.batch, 2);
    ASSERT_TRUE(pool.Wait(30s));
    counts = pool.Counts();
    EXPECT_EQ(counts.batch, 2);
    EXPECT_EQ(counts.total, 3);
    EXPECT_EQ(counts.InFlight() + counts.waiting, 0);
    EXPECT_EQ(counts.written, 2);
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.attempts, 3);
    EXPECT_EQ(ReadFile(outputs / "c.txt"), "R:three");

    // Every file of both batches once, oldest batch first, each with its own numbers.
    std::vector<FileOutcome> outcomes = pool.TakeOutcomes();
    ASSERT_EQ(outcomes.size(), 5u);
    EXPECT_TRUE(pool.TakeOutcomes().empty());
    std::stable_sort(outcomes.begin(), outcomes.end(),
                     [](const FileOutcome& x, const FileOutcome& y) { return x.batch < y.batch; });
    for (int i = 0; i < 5; ++i) EXPECT_EQ(outcomes[i].batch, i < 2 ? 1 : 2);
    for (const FileOutcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.input);
        const bool gone = outcome.input == (inputs / "gone.txt").string();
        EXPECT_EQ(outcome.failure.kind, gone ? FailureKind::CannotReadInput : FailureKind::None);
        EXPECT_EQ(outcome.output,
                  gone ? NativePath() : (outputs / fs::path(outcome.input).filename()).string());
        EXPECT_EQ(outcome.bytesOut, gone ? 0u : outcome.bytesIn + 2);
    }
    EXPECT_EQ(peer.RequestCount(), 4u);
}

TEST_F(BatchTest, WorkersReadTheValuesOfTheirMoment) {
    Gate gate;
    LocalPeer peer([&](const Request& request, std::size_t) {
        gate.Wait();
        return EchoReply(request);
    });
    const fs::path later = root / "later";
    fs::create_directories(later);
    Import({{"a.txt", "one"}, {"b.txt", "two"}});
    ChooseOutputs();
    Click(peer.Url("/api.php"));
    ASSERT_TRUE(gate.AwaitWaiting(2));

    // While the workers wait on their replies, the list and the directory are replaced: the
    // workers keep the paths they read and write where the directory points now.
    SetImportedFiles({});
    dialogs.folders.push_back(later.string());
    OnChooseDirClicked(dialogs);
    gate.Open();
    ASSERT_TRUE(Wait());
    EXPECT_EQ(ReadFile(later / "a.txt"), "R:one");
    EXPECT_EQ(ReadFile(later / "b.txt"), "R:two");
    EXPECT_FALSE(fs::exists(outputs / "a.txt"));
}

TEST_F(BatchTest, EmptiedDirectoryOrReleasedValuesWriteNothing) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "emptied");
        InitGlobals();
        Gate gate;
        LocalPeer peer([&](const Request& request, std::size_t) {
            gate.Wait();
            return EchoReply(request);
        });
        const std::string name = "unique-" + std::to_string(getpid()) + ".txt";
        Import({{name, "one"}});
        ChooseOutputs();
        Click(peer.Url("/api.php"));
        ASSERT_TRUE(gate.AwaitWaiting(1));
        if (release) {
            ReleaseGlobals();
            EXPECT_EQ(SaveDirectory(), "");
            EXPECT_EQ(ImportedFileCount(), 0u);
        } else {
            SetSaveDirectory("");
        }
        gate.Open();
        ASSERT_TRUE(Wait());
        EXPECT_FALSE(fs::exists(outputs / name));
        EXPECT_FALSE(fs::exists(fs::path("/") / name));
    }
}

// A folder chooser cancelled while a batch runs changes nothing of it: its files are written
// where the folder pointed.
TEST_F(BatchTest, ACancelledChooserDuringABatchKeepsItsFolder) {
    Gate gate;
    LocalPeer peer([&](const Request& request, std::size_t) {
        gate.Wait();
        return EchoReply(request);
    });
    const std::vector<NativePath> busy = Import({{"a.txt", "one"}, {"b.txt", "two"}});
    ChooseOutputs();
    Click(peer.Url("/api.php"));
    ASSERT_TRUE(gate.AwaitWaiting(2));
    OnChooseDirClicked(dialogs, busy);  // cancelled
    gate.Open();
    ASSERT_TRUE(Wait());
    EXPECT_EQ(pool->Counts().written, 2);
    EXPECT_EQ(ReadFile(outputs / "a.txt"), "R:one");
}

// A picture, an empty file and bytes that are no text are skipped with their reasons, as the
// command line skips them: nothing is sent for them and nothing is written under their names.
// Two imported files of one name, from two folders, would be written to one output, the
// second replacing the first: the batch is refused with the name, and nothing is sent.
TEST_F(BatchTest, FilesOfOneNameAreRefusedBeforeAnythingIsSent) {
    LocalPeer peer(EchoReply);
    std::vector<NativePath> paths;
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(inputs / folder);
        WriteFile(inputs / folder / "x.txt", std::string("from ") + folder);
        paths.push_back((inputs / folder / "x.txt").string());
    }
    WriteFile(inputs / "y.txt", "other");
    paths.push_back((inputs / "y.txt").string());
    dialogs.fileLists.push_back(paths);
    OnImportClicked(dialogs);
    ChooseOutputs();
    EXPECT_EQ(Click(peer.Url("/api.php")).result, BatchStart::Result::Declined);
    EXPECT_EQ(dialogs.messages,
              std::vector<Text>{MessageCaption + "|" + SameNamesMessage("x.txt", 2)});
    EXPECT_EQ(peer.RequestCount(), 0u);
    EXPECT_TRUE(fs::is_empty(outputs));
    EXPECT_FALSE(pool->Busy());
}

TEST_F(BatchTest, FilesThatAreNoTextAreSkippedWithTheirReason) {
    LocalPeer peer(EchoReply);
    Import({{"picture.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
            {"empty.txt", ""},
            {"noise.txt", "\xFF\xFE\x80\x81\xFF"},
            {"text.txt", "words"}});
    ChooseOutputs();
    Click(peer.Url("/api.php"));
    ASSERT_TRUE(Wait());
    std::map<std::string, FailureKind> skipped;
    for (const FileOutcome& outcome : pool->TakeOutcomes()) {
        if (outcome.state == FileState::Skipped) {
            skipped[fs::path(outcome.input).filename().string()] = outcome.failure.kind;
        }
    }
    const std::map<std::string, FailureKind> expected = {{"picture.png", FailureKind::NotText},
                                                         {"empty.txt", FailureKind::EmptyInput},
                                                         {"noise.txt", FailureKind::NotText}};
    EXPECT_EQ(skipped, expected);
    EXPECT_EQ(peer.RequestCount(), 1u);
    EXPECT_EQ(ReadFile(outputs / "text.txt"), "R:words");
    for (const char* name : {"picture.png", "empty.txt", "noise.txt"}) {
        EXPECT_FALSE(fs::exists(outputs / name)) << name;
    }
    EXPECT_EQ(pool->Counts().skipped, 3);
}

TEST_F(BatchTest, FilesBeyondAFixedLimitRunWhenAnotherEnds) {
    InFlight inFlight;
    LocalPeer peer([&](const Request& request, std::size_t) {
        inFlight.During(20ms);
        return EchoReply(request);
    });
    Import(NumberedFiles(12));
    ChooseOutputs();
    OnBatchClicked(dialogs, PoolFor(peer.Url("/api.php"), 3));
    // The button returns at once; every file is processed all the same.
    ASSERT_TRUE(Wait());
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(ReadFile(outputs / (std::to_string(i) + ".txt")), "R:" + std::to_string(i));
    }
    EXPECT_LE(inFlight.Most(), 3);
}

TEST_F(BatchTest, AHardLimitOfOpenFilesHoldsFilesBackInsteadOfLosingThem) {
    // The batch runs in a child whose limit of open files, soft and hard, is far below the
    // number of files; the replies come late, so that many uploads wait at once. Every file
    // must come through, each with its own result: also when, part-way, something else in the
    // process takes every descriptor left for a while.
    constexpr int kFiles = 300;
    constexpr rlim_t kLimit = 96;
    Import(NumberedFiles(kFiles));
    ChooseOutputs();
    for (const bool takeAll : {false, true}) {
        SCOPED_TRACE(takeAll ? "every descriptor taken for a while" : "the limit alone");
        for (int i = 0; i < kFiles; ++i) fs::remove(outputs / (std::to_string(i) + ".txt"));
        int toChild[2], fromChild[2];
        ASSERT_EQ(pipe(toChild), 0);
        ASSERT_EQ(pipe(fromChild), 0);
        // Forked before the peer starts its threads and once the workers of earlier batches
        // have ended theirs, so that the child begins with one thread.
        WaitForThreadsToEnd();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            int port = 0;
            if (read(toChild[0], &port, sizeof port) != sizeof port) _exit(2);
            close(toChild[0]);
            const rlimit limit{kLimit, kLimit};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
            base::RaiseOpenFileLimit();
            Click("http://127.0.0.1:" + std::to_string(port) + "/api.php");
            if (takeAll) {
                std::this_thread::sleep_for(400ms);
                std::vector<int> taken;
                for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
                std::this_thread::sleep_for(700ms);
                for (const int fd : taken) close(fd);
            }
            int result[2] = {pool->Wait(120s) ? 1 : 0, 0};
            // A file that failed says why in the test's output.
            for (const FileOutcome& outcome : pool->TakeOutcomes()) {
                if (outcome.failure.kind == FailureKind::None) continue;
                std::fprintf(stderr, "%s: %s\n", outcome.input.c_str(),
                             GbkToUtf8(DescribeFailure(outcome.failure)).c_str());
            }
            for (int i = 0; i < kFiles; ++i) {
                result[1] +=
                    ReadFile(outputs / (std::to_string(i) + ".txt")) == "R:" + std::to_string(i);
            }
            (void)!write(fromChild[1], result, sizeof result);
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        {
            LocalPeer peer([](const Request& request, std::size_t) {
                std::this_thread::sleep_for(300ms);
                return EchoReply(request);
            });
            const int port = peer.Port();
            EXPECT_EQ(write(toChild[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
            int result[2] = {0, 0};
            pollfd done{fromChild[0], POLLIN, 0};
            if (poll(&done, 1, 150'000) != 1 ||
                read(fromChild[0], result, sizeof result) != sizeof result) {
                kill(child, SIGKILL);
                ADD_FAILURE() << "the child gave no answer";
            }
            EXPECT_EQ(result[0], 1) << "the batch did not finish";
            EXPECT_EQ(result[1], kFiles) << "files whose result was not written";
        }
        waitpid(child, nullptr, 0);
        close(toChild[1]);
        close(fromChild[0]);
    }
}

TEST_F(BatchTest, RepliesNestedAsDeepAsTheEngineGoesDoNotExhaustAWorkersStack) {
    // Each reply is read on the worker's own stack, which is smaller than the main thread's.
    for (const int depth : {900, 2400, 100000}) {
        SCOPED_TRACE(depth);
        const std::string nested = std::string(depth, '[') + std::string(depth, ']');
        LocalPeer peer({Reply::Full(200, "{\"str\":" + nested + "}")});
        Import({{"a.txt", "one"}});
        ChooseOutputs();
        Click(peer.Url("/api.php"));
        ASSERT_TRUE(Wait());
        EXPECT_EQ(peer.RequestCount(), 1u);
    }
}

TEST_F(BatchTest, HundredsOfFilesAtOnce) {
    base::RaiseOpenFileLimit();
    LocalPeer peer(EchoReply);
    Import(NumberedFiles(300));
    ChooseOutputs();
    Click(peer.Url("/api.php"));
    ASSERT_TRUE(Wait(60s));
    int missing = 0;
    for (int i = 0; i < 300; ++i) {
        missing += ReadFile(outputs / (std::to_string(i) + ".txt")) != "R:" + std::to_string(i);
    }
    EXPECT_EQ(missing, 0);
}

// A service that takes every file at once and answers late soon has many of them in flight:
// the limit grows many times over while the replies come back without queueing.
TEST_F(BatchTest, ASlowButWideServiceGetsManyFilesInFlight) {
    base::RaiseOpenFileLimit();
    constexpr int kFiles = 300;
    InFlight inFlight;
    LocalPeer peer([&](const Request& request, std::size_t) {
        inFlight.During(1500ms);
        return EchoReply(request);
    });
    Import(NumberedFiles(kFiles));
    ChooseOutputs();
    Click(peer.Url("/api.php"));
    ASSERT_TRUE(Wait(120s));
    int missing = 0;
    for (int i = 0; i < kFiles; ++i) {
        missing += ReadFile(outputs / (std::to_string(i) + ".txt")) != "R:" + std::to_string(i);
    }
    EXPECT_EQ(missing, 0);
    EXPECT_GE(inFlight.Most(), 100);
}

// While a batch runs, a save folder that holds its inputs is taken only when the user agrees
// that they be replaced; No keeps the folder there was.
TEST_F(BatchTest, AFolderHoldingTheRunningBatchsInputsIsAskedAbout) {
    const std::vector<NativePath> busy = Import({{"a.txt", "one"}, {"b.txt", "two"}});
    ChooseOutputs();
    dialogs.folders.push_back(inputs.string());
    OnChooseDirClicked(dialogs, busy);
    EXPECT_EQ(dialogs.questions,
              std::vector<Text>{MessageCaption + "|" + ReplaceInputsQuestion(2)});
    EXPECT_EQ(SaveDirectory(), outputs.string());
    dialogs.folders.push_back(inputs.string());
    dialogs.yesNo.push_back(true);
    OnChooseDirClicked(dialogs, busy);
    EXPECT_EQ(SaveDirectory(), inputs.string());
    // Another folder, or no batch under way, is taken without a question.
    dialogs.folders.push_back(outputs.string());
    OnChooseDirClicked(dialogs, busy);
    dialogs.folders.push_back(inputs.string());
    OnChooseDirClicked(dialogs);
    EXPECT_EQ(SaveDirectory(), inputs.string());
    EXPECT_EQ(dialogs.questions.size(), 2u);
}

}  // namespace

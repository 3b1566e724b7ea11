#include "generation/upload_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "generation/output_file.h"
#include "tests/support/local_peer.h"
#include "tests/support/temp_path.h"
#include "tests/support/uploads.h"
#include "text/codepage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::EchoReply;
using test_support::LocalPeer;
using test_support::ReadFile;
using test_support::Reply;
using test_support::Request;
using test_support::WriteFile;

class UploadJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.Made());
        inputs = folder.Path() / "in";
        outputs = folder.Path() / "out";
        fs::create_directories(inputs);
        fs::create_directories(outputs);
    }

    // One attempt at `input` into the out folder, as the pool makes it.
    FileOutcome Attempt(const UploadSettings& settings, const fs::path& input,
                        const std::atomic<bool>* cancel = nullptr,
                        const std::optional<FileIdentity>& listed = {}) {
        FileOutcome outcome;
        outcome.input = input.string();
        EXPECT_EQ(AttemptUpload(
                      settings, [&] { return outputs.string(); }, cancel, outcome, listed),
                  AttemptEnd::Done);
        return outcome;
    }

    test_support::TempFolder folder{"upload_job_test"};
    fs::path inputs, outputs;
};

TEST_F(UploadJobTest, WritesWhereItsFolderSaysOrTellsWhyNot) {
    LocalPeer peer([](const Request& request, std::size_t) {
        if (request.body.find("stall.txt") != std::string::npos) return Reply().Stall();
        return EchoReply(request);
    });
    UploadSettings settings;
    settings.serviceUrl = peer.Url("/api.php");
    for (const char* name : {"a.txt", "stall.txt"}) WriteFile(inputs / name, name);
    fs::create_directory(outputs / "stall.txt");  // a folder in the output's place

    FileOutcome outcome = Attempt(settings, inputs / "a.txt");
    EXPECT_EQ(outcome.state, FileState::Written);
    EXPECT_EQ(outcome.failure.kind, FailureKind::None);
    EXPECT_EQ(outcome.output, (outputs / "a.txt").string());
    EXPECT_EQ(outcome.bytesIn, 5u);
    EXPECT_EQ(outcome.bytesOut, 7u);
    EXPECT_EQ(ReadFile(outputs / "a.txt"), "R:a.txt");

    // No folder to write to: nothing is written.
    outcome.input = (inputs / "a.txt").string();
    EXPECT_EQ(AttemptUpload(
                  settings, [] { return NativePath(); }, nullptr, outcome),
              AttemptEnd::Done);
    EXPECT_EQ(outcome.state, FileState::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::CannotWriteOutput);
    EXPECT_EQ(outcome.output, "");

    outcome = Attempt(settings, inputs / "missing.txt");
    EXPECT_EQ(outcome.failure.kind, FailureKind::CannotReadInput);
    EXPECT_EQ(peer.RequestCount(), 2u);

    // Stopped while the exchange waits for a reply that never comes.
    std::atomic<bool> cancel{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    outcome = Attempt(settings, inputs / "stall.txt", &cancel);
    stopper.join();
    EXPECT_EQ(outcome.failure.kind, FailureKind::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(fs::is_directory(outputs / "stall.txt"));

    // A folder in the output's place: the reason is the system's.
    LocalPeer plain(EchoReply);
    settings.serviceUrl = plain.Url("/api.php");
    outcome = Attempt(settings, inputs / "stall.txt");
    EXPECT_EQ(outcome.failure.kind, FailureKind::CannotWriteOutput);
    EXPECT_FALSE(outcome.failure.detail.empty());
    EXPECT_TRUE(fs::is_directory(outputs / "stall.txt"));
}

// The output's encoding: forced, or the input's own; a reply's characters that GBK lacks are
// kept in a UTF-8 output.
TEST_F(UploadJobTest, OutputsAreWrittenOnceInTheEncodingOfTheirInput) {
    // 中文 and an emoji, which GBK lacks, in the reply.
    const std::string rewrite = "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
    LocalPeer peer([&](const Request&, std::size_t) {
        return Reply::Full(200, "{\"str\":\"" + rewrite + "\",\"ck\":\"\\ud83d\\ude00\"}");
    });
    const std::string utf8 = "\xE6\x96\x87\xE7\xAB\xA0";  // 文章
    const std::string gbk = "\xCE\xC4\xD5\xC2";           // 文章
    const std::string gbkRewrite = Utf8ToGbk(rewrite);
    struct Case {
        const char* name;
        OutputEncoding encoding;
        OutputEncoding plainInput;
        std::string content;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"UTF-8 input, same", OutputEncoding::SameAsInput, OutputEncoding::Gbk, utf8, rewrite},
        {"GBK input, same", OutputEncoding::SameAsInput, OutputEncoding::Utf8, gbk, gbkRewrite},
        {"ASCII on a UTF-8 host", OutputEncoding::SameAsInput, OutputEncoding::Utf8, "abc",
         rewrite},
        {"ASCII on a GBK host", OutputEncoding::SameAsInput, OutputEncoding::Gbk, "abc",
         gbkRewrite},
        {"UTF-8 input, forced GBK", OutputEncoding::Gbk, OutputEncoding::Utf8, utf8, gbkRewrite},
        {"GBK input, forced UTF-8", OutputEncoding::Utf8, OutputEncoding::Gbk, gbk, rewrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UploadSettings settings;
        settings.serviceUrl = peer.Url("/api.php");
        settings.encoding = c.encoding;
        settings.plainInput = c.plainInput;
        WriteFile(inputs / "a.txt", c.content);
        const FileOutcome outcome = Attempt(settings, inputs / "a.txt");
        EXPECT_EQ(outcome.state, FileState::Written);
        EXPECT_EQ(ReadFile(outputs / "a.txt"), c.output);
        EXPECT_EQ(outcome.bytesOut, c.output.size());
    }
}

// A rewrite is written whole, a zero character and what follows it included, in either
// encoding; a reply that is not UTF-8 is no rewrite and leaves the earlier output in place.
TEST_F(UploadJobTest, ARewriteIsWrittenWholeOrNotAtAll) {
    const std::string gbk = "\xCE\xC4\xD5\xC2";           // 文章
    const std::string utf8 = "\xE6\x96\x87\xE7\xAB\xA0";  // 文章
    struct Case {
        const char* name;
        std::string reply;
        std::string content;
        FailureKind kind;
        std::string output;  // the file afterwards
    };
    const std::vector<Case> cases = {
        {"zero character, GBK output", R"({"str":"a\u0000b"})", gbk, FailureKind::None,
         std::string("a\0b", 3)},
        {"zero character, UTF-8 output", R"({"str":"a\u0000b"})", utf8, FailureKind::None,
         std::string("a\0b", 3)},
        {"zero character among Chinese, GBK output", R"({"str":"\u6587\u0000\u7ae0\u0000"})", gbk,
         FailureKind::None, std::string("\xCE\xC4\0\xD5\xC2\0", 6)},
        {"a reply in GBK", "{\"str\":\"" + gbk + "\"}", gbk, FailureKind::NotUtf8, "earlier"},
        {"a reply in Latin-1", "{\"str\":\"caf\xE9\"}", utf8, FailureKind::NotUtf8, "earlier"},
        {"an overlong form", "{\"str\":\"a\xC0\xAF\"}", utf8, FailureKind::NotUtf8, "earlier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPeer peer([&c](const Request&, std::size_t) { return Reply::Full(200, c.reply); });
        UploadSettings settings;
        settings.serviceUrl = peer.Url("/api.php");
        settings.encoding = OutputEncoding::SameAsInput;
        WriteFile(inputs / "a.txt", c.content);
        WriteFile(outputs / "a.txt", "earlier");
        const FileOutcome outcome = Attempt(settings, inputs / "a.txt");
        EXPECT_EQ(outcome.failure.kind, c.kind);
        EXPECT_EQ(outcome.state,
                  c.kind == FailureKind::None ? FileState::Written : FileState::Failed);
        EXPECT_EQ(ReadFile(outputs / "a.txt"), c.output);
        EXPECT_EQ(outcome.bytesOut, c.kind == FailureKind::None ? c.output.size() : 0u);
    }
}

TEST_F(UploadJobTest, InputsThatAreNoTextAreSkippedWhenAskedWithTheirReason) {
    LocalPeer peer([](const Request&, std::size_t) { return test_support::RewriteReply("r"); });
    struct Case {
        const char* name;
        std::string content;
        FailureKind skipped;  // None: sent
    };
    const std::vector<Case> cases = {
        {"empty", "", FailureKind::EmptyInput},
        {"a zero byte early", std::string("PNG\0\0\x01", 6), FailureKind::NotText},
        {"a zero byte after 8 KiB is text", std::string(8192, 'a') + std::string(1, '\0') + "b",
         FailureKind::None},
        {"neither UTF-8 nor GBK", "abc\xFF\xFE\xFD", FailureKind::NotText},
        {"GBK", "\xCE\xC4\xD5\xC2", FailureKind::None},
        {"UTF-8", "\xE6\x96\x87", FailureKind::None},
        {"ASCII", "plain", FailureKind::None},
    };
    UploadSettings settings;
    settings.serviceUrl = peer.Url("/api.php");
    settings.skipNonText = true;
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(inputs / "a.txt", c.content);
        fs::remove(outputs / "a.txt");
        const FileOutcome outcome = Attempt(settings, inputs / "a.txt");
        sent += c.skipped == FailureKind::None;
        EXPECT_EQ(peer.RequestCount(), sent);
        if (c.skipped == FailureKind::None) {
            EXPECT_EQ(outcome.state, FileState::Written);
        } else {
            EXPECT_EQ(outcome.state, FileState::Skipped);
            EXPECT_EQ(outcome.failure.kind, c.skipped);
            EXPECT_FALSE(fs::exists(outputs / "a.txt"));
        }
    }
    // Without the setting, the window sends whatever it was given, as it always has.
    settings.skipNonText = false;
    WriteFile(inputs / "a.txt", "");
    EXPECT_EQ(Attempt(settings, inputs / "a.txt").state, FileState::Written);
}

// A file found by listing a folder that a link replaced afterwards is not sent: the link may
// lead to any file this user can read.
TEST_F(UploadJobTest, AListedInputReplacedByALinkFailsWithItsReasonAndIsNotSent) {
    LocalPeer peer(EchoReply);
    UploadSettings settings;
    settings.serviceUrl = peer.Url("/api.php");
    WriteFile(folder.Path() / "secret.txt", "private");
    WriteFile(inputs / "a.txt", "mine");
    const std::optional<FileIdentity> seen = EntryIdentity((inputs / "a.txt").string());
    ASSERT_TRUE(seen);
    fs::remove(inputs / "a.txt");
    fs::create_symlink(folder.Path() / "secret.txt", inputs / "a.txt");

    FileOutcome outcome = Attempt(settings, inputs / "a.txt", nullptr, seen);
    EXPECT_EQ(outcome.state, FileState::Failed);
    EXPECT_EQ(outcome.failure.kind, FailureKind::InputReplaced);
    EXPECT_EQ(peer.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(outputs / "a.txt"));

    // Named by the user, the link is read as it always was.
    outcome = Attempt(settings, inputs / "a.txt");
    EXPECT_EQ(outcome.state, FileState::Written);
    EXPECT_EQ(ReadFile(outputs / "a.txt"), "R:private");
}

// An input edited while its upload waits for the reply gets an output that is not newer than
// it, so that the next batch sends it again rather than skip it as done.
TEST_F(UploadJobTest, AnInputEditedWhileItsUploadIsInFlightIsNotUpToDateAfterwards) {
    const fs::path input = inputs / "a.txt";
    LocalPeer peer([&](const Request& request, std::size_t index) {
        if (index == 0) WriteFile(input, "edited meanwhile");
        return EchoReply(request);
    });
    UploadSettings settings;
    settings.serviceUrl = peer.Url("/api.php");
    WriteFile(input, "first");
    fs::last_write_time(input, fs::file_time_type::clock::now() - std::chrono::seconds(100));
    const FileOutcome outcome = Attempt(settings, input);
    ASSERT_EQ(outcome.state, FileState::Written);
    EXPECT_EQ(ReadFile(outputs / "a.txt"), "R:first");
    EXPECT_FALSE(HasNewerOutput(input.string(), outputs.string()));

    // Left alone, the same input is up to date once written.
    ASSERT_EQ(Attempt(settings, input).state, FileState::Written);
    EXPECT_TRUE(HasNewerOutput(input.string(), outputs.string()));
}

}  // namespace

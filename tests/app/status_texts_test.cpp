// The working page's texts as plain functions: no window, no toolkit.
#include "app/status_texts.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "text/codepage.h"

namespace {

using namespace std::chrono_literals;

// The detail is given in UTF-8 for readable tests and stored converted to GBK, the encoding a
// Failure's detail is kept in; status defaults to 0 and the detail to empty.
Failure FailureOf(FailureKind kind, int status = 0, const std::string& detailUtf8 = "") {
    Failure failure;
    failure.kind = kind;
    failure.status = status;
    failure.detail = Utf8ToGbk(detailUtf8);
    return failure;
}

// A pass count is bounded as the command line bounds it, and a large one is asked about
// first, naming the requests it sends.
TEST(StatusTexts, PassCountsAreBoundedAndLargeOnesAsked) {
    // The cases sit on both sides of each bound: up to 10 (zero and negatives included) starts at
    // once, 11 through 1000 asks first, and above 1000 is refused, up to the largest int.
    struct Case {
        int passes;
        PassCountVerdict verdict;
    };
    const Case cases[] = {
        {-5, PassCountVerdict::Start},  // nothing is sent; the end says so
        {0, PassCountVerdict::Start},           {1, PassCountVerdict::Start},
        {10, PassCountVerdict::Start},          {11, PassCountVerdict::Ask},
        {1000, PassCountVerdict::Ask},          {1001, PassCountVerdict::Refuse},
        {2147483647, PassCountVerdict::Refuse},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckPassCount(c.passes), c.verdict) << c.passes;
    EXPECT_EQ(TooManyPassesText(),
              "处理次数最多 1000 次（每次处理都是一次计费的请求），没有发送请求");
    EXPECT_EQ(ManyPassesQuestion(20),
              "将向服务发送 20 次请求（每次处理都是一次计费的请求）。要开始吗？");
    // The answers are ordered send first, cancel second, and the default index picks cancel, so
    // taking the default sends nothing.
    EXPECT_EQ(ManyPassesAnswerTexts(20), (std::vector<std::string>{"发送 20 次请求", "取消"}));
    EXPECT_EQ(ManyPassesAnswerTexts(20)[static_cast<int>(kManyPassesDefault)], "取消");
}

TEST(StatusTexts, ArticleRunsEndWithWhatHappened) {
    // failures holds one entry per pass made, and a default Failure counts as a pass that went
    // well: done's three such entries read as complete, while failed's second entry makes the text
    // name pass 2 of 3.
    ArticleRun none;
    none.passes = 0;
    ArticleRun done;
    done.passes = 3;
    done.failures.assign(3, Failure());
    ArticleRun failed;
    failed.passes = 3;
    failed.failures = {Failure(), FailureOf(FailureKind::CannotConnect)};
    ArticleRun stopped;
    stopped.passes = 3;
    stopped.failures = {Failure()};
    stopped.stopped = true;
    // With no entries at all, a stopped run still names pass 1, as does stopped with its one good
    // entry; stoppedLater's two entries name pass 2.
    ArticleRun stoppedAtOnce;
    stoppedAtOnce.passes = 2;
    stoppedAtOnce.stopped = true;
    ArticleRun failedLater = failed;
    // Setting resultPass adds a clause naming the earlier good pass whose result stays on show.
    failedLater.resultPass = 1;
    ArticleRun stoppedLater = stopped;
    stoppedLater.failures.push_back(FailureOf(FailureKind::Stopped));
    stoppedLater.resultPass = 1;
    ArticleRun empty;
    empty.passes = 1;
    empty.emptyArticle = true;
    struct Case {
        const char* name;
        // A reference to the runs above, which outlive the cases vector.
        const ArticleRun& run;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no pass", none, "处理次数小于 1，没有发送请求"},
        {"all passes", done, "处理完成（共 3 次）"},
        {"a failed pass", failed, "第 2/3 次失败：无法连接服务器"},
        {"stopped", stopped, "第 1/3 次时已停止"},
        {"stopped before the first reply", stoppedAtOnce, "第 1/2 次时已停止"},
        {"failed after a good pass", failedLater,
         "第 2/3 次失败：无法连接服务器；显示第 1 次的结果"},
        {"stopped after a good pass", stoppedLater, "第 2/3 次时已停止；显示第 1 次的结果"},
        {"an empty article", empty, "文章为空，没有发送请求"},
    };
    for (const Case& c : cases) EXPECT_EQ(ArticleEndText(c.run), c.text) << c.name;
    EXPECT_EQ(ArticleProgressText({2, 3, false, {}}), "第 2/3 次处理中…");
    EXPECT_EQ(ArticleStartText(), "正在处理…");
    EXPECT_EQ(ArticleStoppingText(), "正在停止…");
}

TEST(StatusTexts, BatchLinesCountFilesAsTheyStand) {
    // Live text counts uploading plus retrying as in flight (3 + 1 = 4) and leaves waiting out;
    // progress counts written plus failed as done (3 + 1 = 4 of 10).
    PoolCounts running;
    running.batch = 1;
    running.total = 10;
    running.uploading = 3;
    running.retrying = 1;
    running.waiting = 2;
    running.written = 3;
    running.failed = 1;
    running.elapsed = 8s;
    PoolCounts done = running;
    done.uploading = done.retrying = done.waiting = 0;
    done.written = 8;
    done.failed = 2;
    // The skipped count appears in the summary only here, where it is non-zero; done, with none,
    // leaves it out.
    PoolCounts skipped = done;
    skipped.written = 5;
    skipped.skipped = 3;
    // A stopped pool's summary reports unprocessed files in place of the files in flight.
    PoolCounts stopped = running;
    stopped.uploading = stopped.retrying = stopped.waiting = 0;
    stopped.unprocessed = 6;
    stopped.stopped = true;
    PoolCounts unsynced = done;
    // A failed sync appends a warning that ends with the system's text for the error number in
    // parentheses.
    unsynced.syncError = EIO;
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"live: retrying files count as in flight", BatchLiveText(running),
         "进行中 4，成功 3，失败 1"},
        {"done", BatchSummaryText(done), "批量完成：成功 8，失败 2"},
        {"done with skipped files", BatchSummaryText(skipped), "批量完成：成功 5，失败 2，跳过 3"},
        {"stopped", BatchSummaryText(stopped), "已停止：成功 3，失败 1，未处理 6"},
        {"outputs not synced", BatchSummaryText(unsynced),
         "批量完成：成功 8，失败 2；输出未能同步到磁盘，断电后可能丢失（Input/output error）"},
        // 4 files in 8 s: the 6 left take 12 s more.
        {"progress with the time left", BatchProgressText(running), "4/10，剩余 0:12"},
        {"imported, no save folder", BatchChoicesText(50, false),
         "已导入 50 个文件，未选择保存目录"},
        {"imported, the save folder follows", BatchChoicesText(0, true),
         "已导入 0 个文件，保存到："},
        {"not started: nothing imported", BatchNotStartedText(BatchStart::Result::NoFiles),
         "没有导入的文件"},
        {"not started: a question declined", BatchNotStartedText(BatchStart::Result::Declined),
         "未开始批量处理"},
        {"started: the live line follows", BatchNotStartedText(BatchStart::Result::Started), ""},
        {"no save folder: its message was shown",
         BatchNotStartedText(BatchStart::Result::NoSaveDirectory), ""},
        {"busy: the batch under way keeps its line", BatchNotStartedText(BatchStart::Result::Busy),
         ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;

    PoolCounts early = running;
    // Under a second of elapsed time the estimate is withheld, and the progress text drops its
    // time-left part.
    early.elapsed = 500ms;
    EXPECT_EQ(BatchSecondsLeft(early), -1) << "too early to tell";
    EXPECT_EQ(BatchProgressText(early), "4/10");
    // With nothing written or failed there is no rate to estimate from, whatever time has passed.
    PoolCounts onlySkipped;
    onlySkipped.total = 4;
    onlySkipped.skipped = 2;
    onlySkipped.elapsed = 5s;
    EXPECT_EQ(BatchSecondsLeft(onlySkipped), -1) << "skipped files tell nothing of the rate";
}

TEST(StatusTexts, TheRefusalQuestionGivesTheServicesOwnWords) {
    // The trailing 5 is the number of files refused in a row, and it appears in the question.
    PoolHalt reason{PoolHalt::Kind::Refused,
                    FailureOf(FailureKind::ServiceReason, 200, "账户余额不足，请充值后再试"), 5};
    PoolHalt status{PoolHalt::Kind::Refused, FailureOf(FailureKind::HttpStatus, 403), 5};
    // A ServiceReason refusal quotes the service's detail, converted back from GBK; an HttpStatus
    // refusal uses DescribeFailure's GBK text converted to UTF-8.
    EXPECT_EQ(RefusalQuestion(reason),
              "服务连续拒绝了 5 个文件：账户余额不足，请充值后再试。继续处理其余文件？");
    EXPECT_EQ(RefusalQuestion(status), "服务连续拒绝了 5 个文件：" +
                                           GbkToUtf8(DescribeFailure(status.failure)) +
                                           "。继续处理其余文件？");
    const std::vector<std::string> answers = RefusalAnswerTexts();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[static_cast<std::size_t>(RefusalAnswer::GoOn)], "继续");
    EXPECT_EQ(answers[static_cast<std::size_t>(RefusalAnswer::Stop)], "停止");
    // The default answer stops, so a question that is not answered ends the batch.
    EXPECT_EQ(answers[static_cast<std::size_t>(kRefusalDefault)], "停止")
        << "stopping is the default";
}

TEST(StatusTexts, EveryFileStateHasItsWordAndTheEndedOnesTheirReason) {
    struct Case {
        FileState state;
        Failure failure;
        std::string word;
        std::string reason;
    };
    // Only the ended states Failed, Skipped and Unprocessed carry a reason taken from their
    // failure; the others give an empty reason.
    const std::vector<Case> cases = {
        {FileState::Waiting, Failure(), "等待", ""},
        {FileState::Uploading, Failure(), "上传中", ""},
        {FileState::Retrying, Failure(), "重试中", ""},
        {FileState::Written, Failure(), "完成", ""},
        {FileState::Failed, FailureOf(FailureKind::CannotConnect), "失败", "无法连接服务器"},
        {FileState::Skipped, FailureOf(FailureKind::OutputExists), "跳过",
         "保存目录中已有更新的结果"},
        {FileState::Unprocessed, FailureOf(FailureKind::Stopped), "未处理", "未处理（已停止）"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileStateText(c.state), c.word) << c.word;
        EXPECT_EQ(FileReasonText(c.state, c.failure), c.reason) << c.word;
    }
}

// What the window says about its local stand-in: only a failed start is told.
TEST(StatusTexts, OnlyAFailedStartOfTheLocalServiceIsTold) {
    using State = LocalServiceStart::State;
    // Only Failed produces a notice: a fixed prefix followed by the problem text unchanged.
    // NotLocal, Answering and Started say nothing, whatever their problem text holds.
    struct Case {
        LocalServiceStart start;
        std::string notice;
    };
    const Case cases[] = {
        {{State::NotLocal, ""}, std::string()},
        {{State::Answering, ""}, std::string()},
        {{State::Started, ""}, std::string()},
        {{State::Failed, "chengyi_standin ended with status 1: cannot listen on 127.0.0.1:8936"},
         "本地替身服务未能启动：chengyi_standin ended with status 1: cannot listen "
         "on 127.0.0.1:8936"},
        {{State::Failed, "no chengyi-standin beside the program in /opt/x"},
         "本地替身服务未能启动：no chengyi-standin beside the program in /opt/x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalServiceText(c.start), c.notice) << c.start.problem;
    }
}

}  // namespace

/*
 * Builds the UTF-8 status lines, questions and answer labels that the window shows for
 * single-article runs, batches and the built-in service. Each function reads only the values it is
 * given, such as ArticleRun, PoolCounts, PoolHalt or Failure, and returns a new string. Failure
 * reasons come from DescribeFailure or from the service's own detail, both converted from GBK.
 * Several functions return empty text for cases that should show nothing.
 */
#include "app/status_texts.h"

#include <algorithm>

#include "base/duration_text.h"
#include "base/error_words.h"
#include "text/codepage.h"

namespace {

std::string Number(long long value) { return std::to_string(value); }

// DescribeFailure's text is GBK and is converted before it is joined with the UTF-8 texts here.
std::string Reason(const Failure& failure) { return GbkToUtf8(DescribeFailure(failure)); }

// What the end of a batch adds when its outputs could not be made durable.
std::string SyncFailureText(int error) {
    // An error of 0 means the outputs were synced, so nothing is added.
    if (error == 0) return {};
    return "；输出未能同步到磁盘，断电后可能丢失（" + base::ErrorWords(error) + "）";
}

}  // namespace

std::string ArticleStartText() { return "正在处理…"; }

std::string ArticleStoppingText() { return "正在停止…"; }

std::string ArticleProgressText(const ArticleProgress& progress) {
    return "第 " + Number(progress.pass) + "/" + Number(progress.passes) + " 次处理中…";
}

std::string ArticleEndText(const ArticleRun& run) {
    // `done` is the number of entries in run.failures, and FirstFailedPass is 1-based, 0 meaning
    // no pass failed.
    const int done = static_cast<int>(run.failures.size());
    const int failed = run.FirstFailedPass();
    // The pass count is checked before the empty article, and both before stop or failure, since
    // neither case sent a request.
    if (run.passes < 1) return "处理次数小于 1，没有发送请求";
    if (run.emptyArticle) return "文章为空，没有发送请求";
    // A run that ended early shows what its last good pass brought, and says so.
    const std::string shown =
        run.resultPass > 0 ? "；显示第 " + Number(run.resultPass) + " 次的结果" : std::string();
    if (run.stopped) {
        // A stop before any entry in run.failures still reads as pass 1: with three passes and no
        // entries it gives "第 1/3 次时已停止".
        return "第 " + Number(std::max(done, 1)) + "/" + Number(run.passes) + " 次时已停止" + shown;
    }
    if (failed > 0) {
        // The pass number is 1-based, so pass 2's failure is at index 1.
        return "第 " + Number(failed) + "/" + Number(run.passes) + " 次失败：" +
               Reason(run.failures[static_cast<std::size_t>(failed - 1)]) + shown;
    }
    return "处理完成（共 " + Number(run.passes) + " 次）";
}

PassCountVerdict CheckPassCount(int passes) {
    // The upper limit is checked first; a count at or below kPassesWithoutAsking starts without a
    // question, including zero or negative counts, which ArticleEndText later reports as below
    // one.
    if (passes > kMaxPasses) return PassCountVerdict::Refuse;
    if (passes > kPassesWithoutAsking) return PassCountVerdict::Ask;
    return PassCountVerdict::Start;
}

std::string TooManyPassesText() {
    return "处理次数最多 " + Number(kMaxPasses) + " 次（每次处理都是一次计费的请求），没有发送请求";
}

std::string ManyPassesQuestion(int passes) {
    return "将向服务发送 " + Number(passes) + " 次请求（每次处理都是一次计费的请求）。要开始吗？";
}

std::vector<std::string> ManyPassesAnswerTexts(int passes) {
    return {"发送 " + Number(passes) + " 次请求", "取消"};
}

std::string ArticleNotStartedText() { return "未开始处理"; }

std::string BatchChoicesText(std::size_t imported, bool folderChosen) {
    return "已导入 " + std::to_string(imported) + " 个文件" +
           (folderChosen ? "，保存到：" : "，未选择保存目录");
}

std::string BatchNotStartedText(BatchStart::Result result) {
    switch (result) {
        case BatchStart::Result::NoFiles:
            return "没有导入的文件";
        case BatchStart::Result::Declined:
            return "未开始批量处理";
        case BatchStart::Result::Started:
        // These results give empty text here, so the caller shows nothing from this function for
        // them.
        case BatchStart::Result::NoSaveDirectory:
        case BatchStart::Result::Busy:
            break;
    }
    return {};
}

std::string BatchLiveText(const PoolCounts& counts) {
    return "进行中 " + Number(counts.InFlight()) + "，成功 " + Number(counts.written) + "，失败 " +
           Number(counts.failed);
}

std::string BatchSummaryText(const PoolCounts& counts) {
    if (counts.stopped) {
        // After a stop, files still waiting or in flight are counted as unprocessed with those
        // never started.
        return "已停止：成功 " + Number(counts.written) + "，失败 " + Number(counts.failed) +
               "，未处理 " + Number(counts.unprocessed + counts.waiting + counts.InFlight()) +
               SyncFailureText(counts.syncError);
    }
    std::string text =
        "批量完成：成功 " + Number(counts.written) + "，失败 " + Number(counts.failed);
    // The skipped count is shown only when some file was skipped.
    if (counts.skipped > 0) text += "，跳过 " + Number(counts.skipped);
    return text + SyncFailureText(counts.syncError);
}

double BatchSecondsLeft(const PoolCounts& counts) {
    const double seconds = std::chrono::duration<double>(counts.elapsed).count();
    // Skipped files cost no time: the rate counts the files that went to the service.
    const int done = counts.written + counts.failed;
    // Under one second, or with no file sent to the service yet, the rate is not known; -1 tells
    // BatchProgressText to show no time left.
    if (seconds < 1 || done < 1) return -1;
    const int left = counts.total - counts.Finished();
    // With 12 files, Finished() at 4 and 4 files sent in 20 seconds, left is 8 × 20 / 4 = 40
    // seconds.
    return left * seconds / done;
}

std::string BatchProgressText(const PoolCounts& counts) {
    std::string text = Number(counts.Finished()) + "/" + Number(counts.total);
    const double left = BatchSecondsLeft(counts);
    if (left >= 0) text += "，剩余 " + base::DurationText(left);
    return text;
}

std::string RefusalQuestion(const PoolHalt& halt) {
    // The service's own words where it gave them, else what its status says.
    const Failure& failure = halt.failure;
    const std::string reason =
        failure.kind == FailureKind::ServiceReason ? GbkToUtf8(failure.detail) : Reason(failure);
    return "服务连续拒绝了 " + Number(halt.files) + " 个文件：" + reason + "。继续处理其余文件？";
}

std::vector<std::string> RefusalAnswerTexts() { return {"继续", "停止"}; }

std::string FileStateText(FileState state) {
    switch (state) {
        case FileState::Waiting:
            return "等待";
        case FileState::Uploading:
            return "上传中";
        case FileState::Retrying:
            return "重试中";
        case FileState::Written:
            return "完成";
        case FileState::Failed:
            return "失败";
        case FileState::Skipped:
            return "跳过";
        case FileState::Unprocessed:
            return "未处理";
    }
    // Reached only for a value outside the listed states.
    return std::string();
}

std::string FileReasonText(FileState state, const Failure& failure) {
    switch (state) {
        case FileState::Failed:
        case FileState::Skipped:
            // Failed and skipped files both show why, from the same failure; every other state
            // except Unprocessed gives no reason.
            return Reason(failure);
        case FileState::Unprocessed:
            return "未处理（已停止）";
        default:
            return std::string();
    }
}

std::string LocalServiceText(const LocalServiceStart& start) {
    // Only a failed start produces text; a running or unneeded service leaves the start status
    // empty.
    if (start.state != LocalServiceStart::State::Failed) return {};
    return "本地替身服务未能启动：" + start.problem;
}

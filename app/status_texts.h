// What the working page says about a run of the start button, about a batch and about the
// local stand-in, and the questions it asks during a batch: plain functions over plain values, in
// UTF-8, so that the window only lays them out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "generation/article.h"
#include "generation/batch.h"
#include "generation/local_service.h"
#include "generation/upload_pool.h"

// The status beside the start button from the click until the first pass reports: 正在处理….
std::string ArticleStartText();

// The status beside the start button once the user has asked a run to stop: 正在停止….
std::string ArticleStoppingText();

// The status beside the start button while pass `progress.pass` is under way.
std::string ArticleProgressText(const ArticleProgress& progress);

// The status beside the start button once a run has ended.
std::string ArticleEndText(const ArticleRun& run);

// The most passes one click of the start button sends without asking first (kMaxPasses, of
// the article's workflow, at all): each pass is a request the service charges for.
inline constexpr int kPassesWithoutAsking = 10;

// What the start button does with the pass count it read (TextToInt of the box).
enum class PassCountVerdict {
    Start,   // up to kPassesWithoutAsking, or less than 1 (nothing is sent, as the end says)
    Ask,     // more than kPassesWithoutAsking: ManyPassesQuestion first
    Refuse,  // more than kMaxPasses: nothing starts, TooManyPassesText says why
};
PassCountVerdict CheckPassCount(int passes);

// The status beside the start button when the pass count is above kMaxPasses.
std::string TooManyPassesText();

// The question before a run of more than kPassesWithoutAsking passes: how many requests it
// sends.
std::string ManyPassesQuestion(int passes);

// The answers to ManyPassesQuestion, in the order the dialog offers them.
enum class ManyPassesAnswer { Send, Cancel };

// Their words, in that order: "发送 N 次请求", 取消.
std::vector<std::string> ManyPassesAnswerTexts(int passes);

// The answer that the dialog offers as its default: not sending, as every request is paid for.
inline constexpr ManyPassesAnswer kManyPassesDefault = ManyPassesAnswer::Cancel;

// The status beside the start button once the user has declined ManyPassesQuestion.
std::string ArticleNotStartedText();

// The line above the batch buttons: how many files were imported, and that no save folder is
// chosen or, when `folderChosen`, the words that the folder follows (the window adds it,
// shortened to fit).
std::string BatchChoicesText(std::size_t imported, bool folderChosen);

// The batch status when a click on the batch button started nothing: no files imported, or the
// user declined a question. Empty for the other results, which change nothing there.
std::string BatchNotStartedText(BatchStart::Result result);

// The live line of a batch under way: files in flight (retrying ones included), written and
// failed.
std::string BatchLiveText(const PoolCounts& counts);

// The line of a batch that has ended: "批量完成：成功 X，失败 Y" (with the skipped files when
// there are any), or "已停止：成功 X，失败 Y，未处理 Z" for a stopped one; followed by why, when
// its outputs could not be synced to disk.
std::string BatchSummaryText(const PoolCounts& counts);

// Seconds that the rest of a batch will take at its rate so far; -1 while too little is known.
double BatchSecondsLeft(const PoolCounts& counts);

// The text inside the progress bar: files ended of all, and the time left when known.
std::string BatchProgressText(const PoolCounts& counts);

// The question when the service refuses file after file.
std::string RefusalQuestion(const PoolHalt& halt);

// The answers to RefusalQuestion, in the order the dialog offers them.
enum class RefusalAnswer { GoOn, Stop };

// Their words, in that order: 继续, 停止.
std::vector<std::string> RefusalAnswerTexts();

// The answer that the dialog offers as its default: stopping, as an account that is refused is
// not charged by going on.
inline constexpr RefusalAnswer kRefusalDefault = RefusalAnswer::Stop;

// A file's state in the list of a batch's files: 等待, 上传中, 重试中, 完成, 失败, 跳过, 未处理.
std::string FileStateText(FileState state);

// Why a file has no output, in the list of a batch's files; empty for a written one.
std::string FileReasonText(FileState state, const Failure& failure);

// "本地替身服务未能启动：" and the reason when `start` failed; empty otherwise.
std::string LocalServiceText(const LocalServiceStart& start);

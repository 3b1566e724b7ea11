/*
 * Holds each message of the tool in English and in Chinese and turns one into text. Say looks up a
 * message's two patterns through TextsOf, takes the one of the chosen language and replaces its
 * {1} to {9} slots with the arguments given. Slots are found by number, so the two patterns of one
 * message may place them in different orders. The language comes from the locale variables, and
 * SystemReason turns an errno into a reason worded in that language where it has wording of its
 * own.
 */
#include "cli/messages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Both patterns of a message are string literals, so a Texts value holds just two pointers to
// storage that lasts the whole run and is cheap to return by value.
struct Texts {
    const char* english;
    const char* chinese;
};

// One case per message; the compiler warns when one is missing.
Texts TextsOf(Msg id) {
    switch (id) {
        case Msg::NoCommand:
            return {"a command is needed: rewrite or batch", "需要一个命令：rewrite 或 batch"};
        case Msg::UnknownCommand:
            return {"unknown command {1}: the commands are rewrite and batch",
                    "未知的命令 {1}：可用的命令是 rewrite 和 batch"};
        case Msg::UnknownOption:
            return {"unknown option {1}", "未知的选项 {1}"};
        case Msg::OptionNotOfCommand:
            // {1} is the option and {2} the command, in that order in both languages.
            return {"{1} is not an option of {2}", "{1} 不是 {2} 的选项"};
        case Msg::MissingValue:
            return {"{1} needs a value", "{1} 需要一个值"};
        case Msg::FlagWithValue:
            return {"{1} takes no value, got {2}", "{1} 不带值，收到 {2}"};
        // The slots are {1} the option, {2} and {3} the bounds, and {4} what was given. With
        // --passes, whose help gives 1 to 1000, a value of 0 reads "--passes needs a whole number
        // from 1 to 1000, got 0".
        case Msg::NeedsWholeNumber:
            return {"{1} needs a whole number from {2} to {3}, got {4}",
                    "{1} 需要 {2} 到 {3} 的整数，收到 {4}"};
        // This message has the same four slots as NeedsWholeNumber, for a count of seconds.
        case Msg::NeedsSeconds:
            return {"{1} needs a number of seconds from {2} to {3}, got {4}",
                    "{1} 需要 {2} 到 {3} 之间的秒数，收到 {4}"};
        case Msg::NeedsEncoding:
            return {"{1} needs gbk or utf-8, got {2}", "{1} 需要 gbk 或 utf-8，收到 {2}"};
        case Msg::NeedsUrl:
            return {"{1} needs an http:// or https:// URL, got {2}",
                    "{1} 需要 http:// 或 https:// 开头的网址，收到 {2}"};
        case Msg::RewriteOneArticle:
            return {"rewrite takes one article, got {1} and {2}",
                    "rewrite 只接受一篇文章，收到 {1} 和 {2}"};
        case Msg::BatchNeedsOut:
            return {"batch needs --out DIR, the folder for the outputs",
                    "batch 需要 --out 文件夹（存放输出的文件夹）"};
        case Msg::BatchNeedsInputs:
            return {"batch needs files or folders to upload, or --retry-failed REPORT",
                    "batch 需要要上传的文件或文件夹，或 --retry-failed 报告"};
        case Msg::RetryFailedWithInputs:
            return {
                "--retry-failed takes its files from the report: name no files or folders "
                "with it, got {1}",
                "--retry-failed 从报告中取文件，不能再指定文件或文件夹，收到 {1}"};
        // Unlike most messages here, this is a whole sentence with a capital letter and a full
        // stop.
        case Msg::UsageHint:
            return {"Run 'chengyi-cli --help' for more.",
                    "运行 'chengyi-cli --help' 查看更多说明。"};
        // ExpandInputs fills {1} with the argument passed through Shown, so a control character in
        // a typed path shows as \xNN.
        case Msg::NoSuchInput:
            return {"no such file or folder: {1}", "文件或文件夹不存在：{1}"};
        case Msg::NotFileOrFolder:
            return {"not a file or folder: {1}", "不是文件或文件夹：{1}"};
        case Msg::CannotReadInput:
            return {"cannot read {1}: {2}", "无法读取 {1}：{2}"};
        // ExpandInputs fills {1} with the folder being listed, as Shown writes it, and {2} with
        // SystemReason's wording of the listing's error code.
        case Msg::CannotReadFolder:
            return {"cannot read the folder {1}: {2}", "无法读取文件夹 {1}：{2}"};
        case Msg::OutMissing:
            return {"--out names a folder that does not exist: {1}",
                    "--out 指定的文件夹不存在：{1}"};
        case Msg::OutNotFolder:
            return {"--out is not a folder: {1}", "--out 不是文件夹：{1}"};
        case Msg::OutNotWritable:
            return {"cannot write into the --out folder {1}: {2}",
                    "无法写入 --out 文件夹 {1}：{2}"};
        case Msg::CannotMakeFolder:
            return {"cannot create the folder {1}: {2}", "无法创建文件夹 {1}：{2}"};
        case Msg::ReportNotWritable:
            return {"cannot write the --report file {1}: {2}", "无法写入 --report 文件 {1}：{2}"};
        case Msg::ReportIsLink:
            return {"--report names a symbolic link, which is not followed: {1}",
                    "--report 指定的是符号链接，不会经由它写入：{1}"};
        // SharedOutputs gives each shared output path once, and one such path fills {1}.
        case Msg::SharedNames:
            return {
                "several inputs would be written to {1}: their outputs would overwrite each "
                "other (--keep-tree keeps the folders of a tree apart)",
                "多个输入都会写到 {1}，输出会互相覆盖（--keep-tree 可保留各自的文件夹）"};
        // The slots are {1} the folder, {2} a count of inputs and {3} what the parentheses show of
        // them. The Chinese text is split across two adjacent literals, which the compiler joins
        // into one.
        case Msg::InputsInOut:
            return {
                "refusing to write into {1}: it holds {2} of the inputs ({3}), which their "
                "outputs would replace; give --in-place to allow that",
                "拒绝写入 {1}：其中有 {2} 个输入文件（{3}），输出会替换它们；确要替换请加 "
                "--in-place"};
        case Msg::NoInputs:
            return {"no files to upload: the folders named hold none",
                    "没有要上传的文件：所给的文件夹中没有文件"};
        // {1} is a count. In English, "(s)" serves singular and plural alike, and the Chinese
        // wording needs no plural.
        case Msg::SkippedSubfolders:
            return {"skipped {1} subfolder(s) (use --recursive)",
                    "跳过 {1} 个子目录（使用 --recursive）"};
        case Msg::SkippedLinks:
            return {
                "skipped {1} symbolic link(s) in folders (name a file to read it through its "
                "link)",
                "跳过文件夹中的 {1} 个符号链接（直接指定文件才会通过链接读取）"};
        case Msg::SkippedOutFolder:
            return {"skipped {1}: it is the --out folder, whose files are outputs",
                    "跳过 {1}：它是 --out 文件夹，其中是输出文件"};
        case Msg::ReportUnreadable:
            return {"--retry-failed: cannot read the report {1}: {2}",
                    "--retry-failed：无法读取报告 {1}：{2}"};
        case Msg::ReportNotAReport:
            return {
                "--retry-failed: {1} is no report of chengyi-cli (it has no path and outcome "
                "columns)",
                "--retry-failed：{1} 不是 chengyi-cli 的报告（没有 path 和 outcome 列）"};
        case Msg::ReportNoDestination:
            return {"--retry-failed: {1} does not say where the outputs go; give --out",
                    "--retry-failed：{1} 没有记录输出位置，请指定 --out"};
        case Msg::NothingToRetry:
            return {"nothing to retry: {1} lists no failed or not-started files",
                    "无需重试：{1} 中没有失败或未开始的文件"};
        // WillSendSkipping adds a third slot, {3}, the count left out, to the two of WillSend.
        case Msg::WillSend:
            return {"sending {1} file(s) to {2}", "将发送 {1} 个文件到 {2}"};
        case Msg::WillSendSkipping:
            return {"sending {1} file(s) to {2}, skipping {3} with results already there",
                    "将发送 {1} 个文件到 {2}，跳过 {3} 个已有结果"};
        case Msg::ReportCut:
            return {
                "{1} was cut short before its run ended: its {2} files without a final row "
                "are run again",
                "{1} 在运行结束前中断：其中 {2} 个没有最终结果的文件将重新处理"};
        case Msg::ReportTornRow:
            return {"the last row of {1} is incomplete and is ignored",
                    "{1} 的最后一行不完整，已忽略"};
        case Msg::CannotWriteReport:
            return {"cannot write the report {1}: {2}", "无法写入报告 {1}：{2}"};
        case Msg::CannotSyncOutputs:
            return {
                "the outputs could not be synced to disk, they may not survive a power cut: {1}",
                "输出未能同步到磁盘，断电后可能丢失：{1}"};
        // The Err messages are the reasons SystemReason returns for the errno values it knows.
        // They are worded to follow a colon, as in "cannot read a.txt: it does not exist".
        case Msg::ErrNoEntry:
            return {"it does not exist", "不存在"};
        case Msg::ErrAccess:
            return {"permission denied", "没有权限"};
        case Msg::ErrIsFolder:
            return {"it is a folder", "这是一个文件夹"};
        case Msg::ErrNotFolder:
            return {"a part of the path is not a folder", "路径中有一部分不是文件夹"};
        case Msg::ErrReadOnly:
            return {"the file system is read-only", "文件系统是只读的"};
        case Msg::ErrNoSpace:
            return {"no space left on the device", "磁盘空间已满"};
        // A name for standard input that can fill a path slot, as in "standard input is empty:
        // nothing to rewrite".
        case Msg::StandardInput:
            return {"standard input", "标准输入"};
        case Msg::ArticleUnreadable:
            return {"cannot read the article {1}: {2}", "无法读取文章 {1}：{2}"};
        case Msg::ArticleEmpty:
            return {"{1} is empty: nothing to rewrite", "{1} 是空的，没有可改写的内容"};
        case Msg::ArticleBinary:
            return {"{1} is not text: it holds a zero byte, as images, archives and programs do",
                    "{1} 不是文本：含有零字节（图片、压缩包或程序才会这样）"};
        case Msg::ArticleInvalid:
            return {"{1} is not text: it is neither valid UTF-8 nor valid GBK",
                    "{1} 不是文本：既不是有效的 UTF-8，也不是有效的 GBK"};
        case Msg::ArticleNotInEncoding:
            return {
                "{1} is not valid {2}; leave out --encoding to tell the encoding from the "
                "text",
                "{1} 不是有效的 {2}；去掉 --encoding 可自动识别编码"};
        case Msg::OutputIsInput:
            return {"{1} names the article itself ({2}); give --in-place to replace it",
                    "{1} 就是文章本身（{2}）；要替换原文请加 --in-place"};
        case Msg::OutputFolderNotWritable:
            return {"{1}: cannot write into the folder of {2}: {3}",
                    "{1}：无法写入 {2} 所在的文件夹：{3}"};
        case Msg::InPlaceNeedsFile:
            return {"--in-place needs the article as a FILE to replace, not standard input",
                    "--in-place 需要一个文章文件来替换，不能用标准输入"};
        case Msg::ReadingStandardInput:
            return {"reading the article from standard input; end it with Ctrl+D",
                    "正在从标准输入读取文章；输入完毕请按 Ctrl+D"};
        // {1} takes a noun phrase such as TheRewrite or TheCheckData, giving "cannot write the
        // rewritten article to new.txt: permission denied". The Chinese pattern sets {1} directly
        // after 把, with no blank between them.
        case Msg::CannotWriteTo:
            return {"cannot write {1} to {2}: {3}", "无法把{1}写入 {2}：{3}"};
        case Msg::TheRewrite:
            return {"the rewritten article", "改写结果"};
        case Msg::TheCheckData:
            return {"the check data", "原创度数据"};
        // The ellipsis is the single character U+2026, not three dots.
        case Msg::PassUnderWay:
            return {"pass {1}/{2}…", "第 {1}/{2} 次…"};
        // {1} and {2} are the pass number and the number of passes, as in "pass 2 of 3".
        // AttemptFailed adds {3}, the attempt, and {4}, the reason.
        case Msg::PassFailed:
            return {"pass {1} of {2} failed: {3}", "第 {1}/{2} 次失败：{3}"};
        case Msg::AttemptFailed:
            return {"pass {1}/{2}, attempt {3}: {4}", "第 {1}/{2} 次，第 {3} 次尝试：{4}"};
        case Msg::AttemptDone:
            return {"pass {1}/{2}, attempt {3}: rewritten in {4} s",
                    "第 {1}/{2} 次，第 {3} 次尝试：完成，用时 {4} 秒"};
        // The message begins with its own separator, so it can be appended straight after another
        // line, such as AttemptFailed's reason: "pass 1/1, attempt 1: " followed by the reason and
        // then "; again in 0.5 s".
        case Msg::RetryIn:
            return {"; again in {1} s", "；{1} 秒后重试"};
        case Msg::NoRewrite:
            return {"the service gave no rewrite", "服务没有给出改写结果"};
        // {5} follows {4} with no separator of its own, so the text that fills it must bring one.
        // AttemptsSuffix begins with ", " (in Chinese "，").
        case Msg::FileWritten:
            return {"written {1} -> {2} ({3}, {4}{5})", "成功 {1} -> {2}（{3}，{4}{5}）"};
        // The two blanks after "failed" make it as long as "written " and "skipped ", all eight
        // characters, so file names in these English lines start in one column.
        case Msg::FileFailed:
            return {"failed  {1}", "失败 {1}"};
        case Msg::FileNotStarted:
            return {"not started {1}", "未开始 {1}"};
        case Msg::FileSkippedExisting:
            return {"skipped {1} (its output exists)", "跳过 {1}（输出已存在）"};
        case Msg::FileSkipped:
            return {"skipped {1}", "跳过 {1}"};
        // AfterAttempts starts with a blank, and AttemptsSuffix with a comma, so each can be
        // appended straight after other text.
        case Msg::AfterAttempts:
            return {" after {1} attempts", "，共尝试 {1} 次"};
        case Msg::AttemptsSuffix:
            return {", {1} attempts", "，尝试 {1} 次"};
        // The Chinese pattern puts {2} before {1}; since slots are found by number, the two
        // languages may order them differently.
        case Msg::FileAttemptFailed:
            return {"attempt {1} at {2}: {3}", "{2} 第 {1} 次尝试：{3}"};
        // {1} is a count of files and {2} a reason; ServiceRefuses has the same two slots.
        case Msg::ServiceDown:
            return {
                "stopped early: the service is down ({1} files in a row could not connect: "
                "{2})",
                "提前停止：服务不可用（连续 {1} 个文件无法连接：{2}）"};
        case Msg::StoppingEarly:
            return {"stopping early: no more uploads start, those in flight are cancelled",
                    "提前停止：不再开始新的上传，进行中的上传已取消"};
        case Msg::LocalServiceFailed:
            return {"the local stand-in did not start: {1}", "本地替身服务未能启动：{1}"};
        case Msg::ServiceRefuses:
            return {
                "stopped early: the service refused {1} files in a row: {2} (give "
                "--keep-going to go on all the same)",
                "提前停止：服务连续拒绝了 {1} 个文件：{2}（如仍要继续，请加 --keep-going）"};
        case Msg::Seconds:
            return {"{1} s", "{1} 秒"};
        // "Once more to end at once" matches interrupt.cpp: a second signal while a command holds
        // an InterruptWatch ends the process through _exit.
        case Msg::Stopping:
            return {
                "stopping: no more uploads start, those in flight are cancelled (once more "
                "to end at once)",
                "正在停止：不再开始新的上传，进行中的上传将被取消（再按一次立即退出）"};
        // SummaryDone and SummaryStopped end in a blank in English, or in a full-width colon in
        // Chinese, so the counts can follow straight after.
        case Msg::SummaryDone:
            return {"Done: ", "完成："};
        case Msg::SummaryStopped:
            return {"Stopped: ", "已停止："};
        // SummaryFile has no slot, so one file gets its own wording instead of "1 files".
        case Msg::SummaryFile:
            return {"1 file", "共 1 个文件"};
        case Msg::SummaryFiles:
            return {"{1} files", "共 {1} 个文件"};
        case Msg::SummaryWritten:
            return {"{1} written", "成功 {1}"};
        case Msg::SummaryFailed:
            return {"{1} failed", "失败 {1}"};
        case Msg::SummarySkipped:
            return {"{1} skipped", "跳过 {1}"};
        case Msg::SummaryStoppedCount:
            return {"{1} stopped", "中止 {1}"};
        case Msg::SummaryNotStarted:
            return {"{1} not started", "未开始 {1}"};
        case Msg::SummaryRetries:
            return {"{1} retries", "重试 {1} 次"};
        case Msg::SummaryTime:
            return {" in {1} s", "，用时 {1} 秒"};
        case Msg::SummaryRate:
            return {" ({1} files/s)", "（每秒 {1} 个）"};
        // The separator is a comma and a blank in English, and the full-width comma alone in
        // Chinese.
        case Msg::ListSeparator:
            return {", ", "，"};
        case Msg::ProgressFailed:
            return {"failed", "失败"};
        case Msg::ProgressInFlight:
            return {"in flight", "进行中"};
        case Msg::ProgressRate:
            return {"{1}/s", "{1}/秒"};
        case Msg::ProgressLeft:
            return {"left", "剩余"};
        // The Value messages name an option's value in help and usage lines, as in "--out DIR" or
        // "--out 文件夹". ValueN and ValueEncoding read the same in both languages.
        case Msg::ValueFile:
            return {"FILE", "文件"};
        case Msg::ValueDir:
            return {"DIR", "文件夹"};
        case Msg::ValueN:
            return {"N", "N"};
        case Msg::ValueSeconds:
            return {"SECONDS", "秒数"};
        case Msg::ValueUrl:
            return {"URL", "网址"};
        case Msg::ValueEncoding:
            return {"gbk|utf-8", "gbk|utf-8"};
        case Msg::ValueReport:
            return {"REPORT", "报告"};
        case Msg::ValueOption:
            return {"OPTION", "选项"};
        case Msg::HelpUsage:
            return {"Usage:", "用法:"};
        // The English "  or: " ends in a blank and UsageLines adds another, so its later usage
        // lines have two blanks before "chengyi-cli". The Chinese "  或者:" gets only the one blank
        // that UsageLines adds.
        case Msg::HelpUsageOr:
            return {"  or: ", "  或者:"};
        case Msg::HelpDescription:
            // A paragraph is one string made of adjacent literals, and help.cpp's Paragraph wraps
            // it into lines of at most 80 columns.
            return {
                "Rewrites articles and batches of text files through the Chengyi generation "
                "service, with the same requests as the window. Results go to standard "
                "output or to files; progress, retries, errors and the summary go to "
                "standard error.",
                "通过澄翼生成服务改写文章和成批的文本文件，发出的请求与窗口程序完全相同。"
                "结果写到标准输出或文件；进度、重试、错误和汇总写到标准错误。"};
        case Msg::HelpRewriteDescription:
            return {
                "rewrite sends one article (FILE, or standard input) to the service once per "
                "pass, each pass sending what the previous one brought, and writes the last "
                "pass's rewrite to standard output or --output and its originality data to "
                "standard error or --check-data. The article is read as UTF-8 when it is "
                "valid UTF-8, else as GBK; an empty file or one that is no text is refused.",
                "rewrite 把一篇文章（文件，或标准输入）发给服务，每次发送上一次得到的结果，"
                "共发送 --passes 次；最后一次的改写结果写到标准输出或 --output，原创度数据写到"
                "标准错误或 --check-data。文章是有效的 UTF-8 时按 UTF-8 读取，否则按 GBK "
                "读取；空文件或不是文本的文件会被拒绝。"};
        case Msg::HelpBatchDescription:
            return {
                "batch uploads every file as the window's batch does and writes each rewrite "
                "under the file's name into --out, whole or not at all: a failure keeps an "
                "earlier file of that name. A folder stands for the files directly in it; "
                "hidden files and symbolic links in it are left out.",
                "batch 像窗口的批量处理一样上传每个文件，并把每个改写结果以原文件名完整地写入 "
                "--out 文件夹：失败时保留同名的旧文件。文件夹代表直接位于其中的文件，"
                "其中的隐藏文件和符号链接不计在内。"};
        case Msg::HelpOptions:
            return {"Options:", "选项:"};
        case Msg::HelpRewriteOptions:
            return {"Options of rewrite:", "rewrite 的选项:"};
        case Msg::HelpBatchOptions:
            return {"Options of batch:", "batch 的选项:"};
        case Msg::HelpHelp:
            return {"show this help and exit", "显示本帮助并退出"};
        case Msg::HelpVersion:
            return {"show the version and exit", "显示版本并退出"};
        case Msg::HelpQuiet:
            return {"show only errors and the summary", "只显示错误和汇总"};
        case Msg::HelpVerbose:
            return {"show every file (batch) and every attempt (rewrite)",
                    "显示每个文件（batch）和每次尝试（rewrite）"};
        // OptionLines in help.cpp fills {1} with ServiceUrl.
        case Msg::HelpService:
            return {"the service's URL, http:// or https:// (default {1})",
                    "服务的网址，以 http:// 或 https:// 开头（默认 {1}）"};
        case Msg::HelpEncoding:
            return {
                "the encoding of the written files (rewrite: also of the article); default: "
                "each input's own, UTF-8 when it is valid UTF-8, else GBK",
                "写出文件的编码（rewrite 也按它读取文章）；默认与各输入相同：有效的 UTF-8 "
                "为 UTF-8，否则为 GBK"};
        case Msg::HelpRetries:
            return {
                "further attempts after a failure that surely did not reach the service: no "
                "connection, HTTP 429 or 503 (default 3, after 0.5 s, 1 s, 2 s...)",
                "服务肯定没有收到请求的失败（无法连接、HTTP 429 或 503）之后再试的次数"
                "（默认 3，依次等待 0.5 秒、1 秒、2 秒……）"};
        case Msg::HelpRetryUncertain:
            return {
                "also try again, --retries times, what the service may have done and charged "
                "for: a time-out, a broken connection, any other HTTP 5xx; off by default, "
                "since each such retry may be paid for again",
                "也重试（按 --retries 的次数）服务可能已经处理并计费的失败：超时、连接中断、"
                "其他 HTTP 5xx；默认关闭，因为每次这样的重试都可能再次计费"};
        case Msg::HelpTimeout:
            return {"give up one attempt after SECONDS (default 120; 0 for no limit)",
                    "一次尝试最多等待的秒数（默认 120；0 表示不限）"};
        case Msg::HelpPasses:
            return {"passes through the service, 1 to 1000 (default 1)",
                    "经过服务的次数，1 到 1000（默认 1）"};
        case Msg::HelpOutput:
            return {
                "write the rewrite to FILE, whole or not at all, instead of standard output "
                "(- for standard output); a folder or a place that takes no files is refused "
                "before anything is sent",
                "把改写结果完整地写入文件，而不是标准输出（- 表示标准输出）；文件夹或无法写入的"
                "位置在发送之前就会被拒绝"};
        case Msg::HelpCheckData:
            return {
                "write the originality data to FILE instead of standard error (- for standard "
                "output)",
                "把原创度数据写入文件，而不是标准错误（- 表示标准输出）"};
        case Msg::HelpRewriteInPlace:
            return {
                "replace the article FILE with its rewrite (and allow --output or "
                "--check-data to name it)",
                "用改写结果替换文章文件（也允许 --output 或 --check-data 就是文章本身）"};
        case Msg::HelpOut:
            return {"the folder that receives the outputs; it must exist and be writable",
                    "存放输出的文件夹，必须已存在且可写"};
        case Msg::HelpJobs:
            return {
                "uploads in flight at once, 1 to 4096. Without --jobs the number of uploads in "
                "flight adapts to the service: it starts at 16, grows while replies come back "
                "without queueing and shrinks when the service refuses (429/503), times out "
                "or slows down; --jobs N fixes it at N",
                "同时进行的上传数，1 到 4096。不给 --jobs 时，同时进行的上传数随服务调整："
                "从 16 开始，回复没有排队就返回时增加，服务拒绝（429/503）、超时或变慢时减少；"
                "--jobs N 把它固定为 N"};
        case Msg::HelpSkipExisting:
            return {
                "leave out inputs whose output exists and is not older than the input "
                "(the default)",
                "跳过输出已存在且不比输入旧的文件（默认）"};
        case Msg::HelpRedo:
            return {"make the outputs that exist again as well", "已有结果的文件也重新处理"};
        case Msg::HelpDryRun:
            return {"say what would be sent, and send nothing", "只说明将发送什么，不发送"};
        case Msg::HelpKeepGoing:
            return {
                "go on when the service refuses file after file or cannot be reached, "
                "instead of stopping with exit status 3",
                "服务连续拒绝或无法连接时仍继续，而不是以退出状态 3 停止"};
        case Msg::HelpBatchInPlace:
            return {"allow --out to be a folder that holds inputs; their outputs replace them",
                    "允许 --out 是存放输入的文件夹，输出会替换输入"};
        case Msg::HelpRecursive:
            return {"take the files of subfolders too", "也处理子文件夹中的文件"};
        case Msg::HelpKeepTree:
            return {
                "write each file's output into the same folder below --out as the file lies "
                "below the folder named (created as needed), instead of into --out itself",
                "输出写到 --out 下与输入在所给文件夹下相同的子文件夹中（按需创建），"
                "而不是都写到 --out 里"};
        case Msg::HelpReport:
            return {
                "first a pending row for every input, then a row per input as files "
                "finish, so that an interrupted run keeps every finished row and names the "
                "files it never finished; at the end, one row per input: CSV (UTF-8 with a "
                "byte-order mark), JSON Lines when FILE ends in .jsonl, one JSON document "
                "when it ends in .json; - for CSV on standard output",
                "先为每个输入写一行 pending，再在每个输入完成时追加一行，中断的运行也保留已完成"
                "的每一行并指明未完成的文件；结束时每个输入一行：CSV（带 BOM 的 UTF-8）；文件名"
                "以 .jsonl 结尾时为 JSON Lines；以 .json 结尾时为一个 JSON 文档；- 表示以 CSV "
                "写到标准输出"};
        case Msg::HelpRetryFailed:
            return {
                "upload exactly the files that REPORT lists as failed or not started, or "
                "that a cut-short REPORT left pending; their outputs go where REPORT says, "
                "or into --out when it is given",
                "只上传报告中失败、未开始或（报告中断时）仍为 pending 的文件；输出写到报告记录"
                "的位置，指定 --out 时写到 --out"};
        case Msg::HelpExitStatus:
            return {"Exit status:", "退出状态:"};
        case Msg::HelpExit0:
            return {"every file was written or skipped; the article was rewritten",
                    "每个文件都已写出或跳过；文章已改写"};
        case Msg::HelpExit1:
            return {
                "some files failed, or the outputs could not be synced to disk; a pass of "
                "the article failed",
                "有文件失败，或输出未能同步到磁盘；文章的某一次改写失败"};
        case Msg::HelpExit2:
            return {
                "usage error, or a check before sending failed: a bad option or value, a "
                "missing or unreadable input, an output folder that is missing or not "
                "writable, an article that is not text; nothing was sent",
                "用法错误，或发送前的检查未通过：选项或值有误，输入不存在或不可读，输出文件夹"
                "不存在或不可写，文章不是文本；什么都没有发送"};
        case Msg::HelpExit3:
            return {
                "the batch stopped early: the service is down or refuses everything; the "
                "CLI stops with that reason and exit status 3 unless --keep-going is given",
                "批量处理提前停止：服务不可用或拒绝一切请求；除非给出 --keep-going，"
                "程序会说明原因并以状态 3 停止"};
        case Msg::HelpExitSignals:
            return {
                "ended by SIGHUP (a closed terminal), Ctrl+C (SIGINT) or SIGTERM: the first "
                "one starts no more uploads, cancels those in flight and writes the report "
                "and the summary; a second one ends the program at once",
                "被 SIGHUP（终端关闭）、Ctrl+C（SIGINT）或 SIGTERM 结束：第一次不再开始新的"
                "上传，取消进行中的上传，并写出报告和汇总；第二次立即结束程序"};
        case Msg::HelpEnvironment:
            return {"Environment:", "环境:"};
        // What it says of Chinese locales matches IsChinese below: "zh" alone, or "zh" followed by
        // "_", "." or "@".
        case Msg::HelpEnvironmentLocale:
            return {
                "the locale: messages and help in Chinese for a Chinese locale (zh_CN.UTF-8 "
                "and the like), in English otherwise; the terminal is written in the "
                "locale's character set, UTF-8 or GBK",
                "区域设置：中文区域（如 zh_CN.UTF-8）显示中文的提示和帮助，其他显示英文；"
                "写到终端的文字使用区域设置的字符集（UTF-8 或 GBK）"};
        case Msg::HelpEnvironmentNoColor:
            return {"when set and not empty, no colours on the terminal",
                    "设置且不为空时，终端上不使用颜色"};
        case Msg::HelpExamples:
            return {"Examples:", "示例:"};
        case Msg::HelpExampleRewrite:
            return {"One article, twice through the service, the rewrite into new.txt:",
                    "一篇文章经过服务两次，结果写到 new.txt："};
        case Msg::HelpExampleStdin:
            return {"Standard input to standard output:", "从标准输入读取，写到标准输出："};
        case Msg::HelpExampleFolder:
            return {"Every file of a folder, leaving out those whose output exists:",
                    "处理一个文件夹中的每个文件，跳过输出已存在的文件："};
        case Msg::HelpExampleBatch:
            return {"A folder tree, its folders kept below out, with a report:",
                    "处理整个文件夹树，在 out 下保留其结构，并写出报告："};
        case Msg::HelpExampleRetry:
            return {"Once more, only the files that failed or did not start:",
                    "再运行一次，只处理失败或未开始的文件："};
    }
    // Reached only for a value that no case above names, since every case returns. Both patterns
    // are then empty, and Say returns an empty string.
    return {"", ""};
}

// A locale counts as Chinese when it is "zh" alone or "zh" followed by "_", "." or "@", so
// "zh_CN.UTF-8" and "zh_TW" count while "zhx" and "C" do not. The && chain reads locale[1] only
// after locale[0] matched, and locale[2] only after locale[1] did, so a one-letter "z" stops at
// its terminator.
bool IsChinese(const char* locale) {
    return locale && locale[0] == 'z' && locale[1] == 'h' &&
           (locale[2] == '\0' || locale[2] == '_' || locale[2] == '.' || locale[2] == '@');
}

}  // namespace

// The first variable that is set and not empty decides, in the order LC_ALL, LC_MESSAGES, LANG; an
// empty one counts as unset. With LC_MESSAGES=C and LANG=zh_CN.UTF-8, "C" decides and the language
// is English. When none is set, the language is English too.
Language LanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* locale : {lcAll, lcMessages, lang}) {
        if (locale && *locale) return IsChinese(locale) ? Language::Chinese : Language::English;
    }
    return Language::English;
}

// Reads the environment on each call; main calls it once, when it builds the Console.
Language EnvironmentLanguage() {
    return LanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

// Copies the pattern character by character and puts each argument in its slot as given; the
// arguments are not scanned, so an argument holding "{1}" comes out unchanged. A slot with no
// argument vanishes: NeedsWholeNumber with only two arguments gives "... from 1 to , got ".
std::string Say(Language language, Msg id, std::initializer_list<std::string_view> arguments) {
    const Texts texts = TextsOf(id);
    const std::string_view pattern = language == Language::Chinese ? texts.chinese : texts.english;
    std::string text;
    // The 32 spare bytes are only a guess at the arguments' length; a longer text makes the string
    // grow.
    text.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // "{n}" with a single digit n from 1.
        if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' &&
            pattern[i + 1] <= '9' && pattern[i + 2] == '}') {
            // Slot n takes argument n - 1, so "{1}" takes the first argument and "{4}" the fourth.
            const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < arguments.size()) text += *(arguments.begin() + index);
            // Skips the digit and the closing brace, so with the loop's ++i the whole
            // three-character slot is passed.
            i += 2;
            continue;
        }
        text += pattern[i];
    }
    return text;
}

// Six errno values get the tool's own wording in `language`, with EACCES and EPERM sharing
// "permission denied". Any other value gets strerror's text, which follows the C library's message
// locale rather than `language`.
std::string SystemReason(Language language, int error) {
    switch (error) {
        case ENOENT:
            return Say(language, Msg::ErrNoEntry);
        case EACCES:
        case EPERM:
            return Say(language, Msg::ErrAccess);
        case EISDIR:
            return Say(language, Msg::ErrIsFolder);
        case ENOTDIR:
            return Say(language, Msg::ErrNotFolder);
        case EROFS:
            return Say(language, Msg::ErrReadOnly);
        case ENOSPC:
            return Say(language, Msg::ErrNoSpace);
        default:
            return std::strerror(error);
    }
}

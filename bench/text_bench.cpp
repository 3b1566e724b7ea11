// Text subsystem speed: searches and replacements over growing inputs (time must grow
// linearly), and each codec against the raw library call it wraps, in interleaved pairs.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unicode/ucnv.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/paired.h"
#include "text/base64.h"
#include "text/codepage.h"
#include "text/digest.h"
#include "text/primitives.h"

namespace {

// `size` bytes of mixed GBK and ASCII text with CR LF line breaks.
Text MixedGbk(size_t size) {
    // The line is converted from UTF-8 once per call, so the input holds real two-byte GBK
    // characters. The escaped backslash puts a single backslash byte in the text.
    const Text line = Utf8ToGbk(
        "网站原创文章 generation test, 第二段：中文和ASCII混合 \\ 反斜杠 (Mixed) 全角１２３\r\n");
    Text text;
    // Reserving one line beyond `size` covers the last append, which can overshoot `size` by up to
    // a line, so the loop does not reallocate.
    text.reserve(size + line.size());
    while (text.size() < size) text += line;
    // Cutting to exactly `size` can leave a partial last line, possibly ending inside a GBK
    // character; the benchmarks treat the input as plain bytes.
    text.resize(size);
    return text;
}

const Text& Input(size_t size) {
    // Both inputs are built once, on first use, and shared by every benchmark. Any size other than
    // 1 MiB gets the 10 MiB text.
    static Text small = MixedGbk(1 << 20);
    static Text large = MixedGbk(10 << 20);
    return size == (1u << 20) ? small : large;
}

void BM_ReplaceLineBreaks(benchmark::State& state) {
    const Text& text = Input(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ReplaceText(text, "\r\n", "\\n"));
    // The whole input counts as processed on each iteration, so the reported byte rate stays flat
    // from 1 MiB to 10 MiB exactly when time grows linearly.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReplaceLineBreaks)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

void BM_FindTextAbsent(benchmark::State& state) {
    const Text& text = Input(state.range(0));
    // The needle never occurs in the generated lines, so every search runs to the end of the
    // input.
    for (auto _ : state) benchmark::DoNotOptimize(FindText(text, "absent part"));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FindTextAbsent)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

void BM_FindTextIgnoreCase(benchmark::State& state) {
    const Text& text = Input(state.range(0));
    // The capitalised needle matches nothing here either, so this search also scans the whole
    // input.
    for (auto _ : state) benchmark::DoNotOptimize(FindText(text, "ABSENT PART", 1, true));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FindTextIgnoreCase)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

void BM_SplitLines(benchmark::State& state) {
    const Text& text = Input(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(SplitText(text, "\r\n"));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitLines)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr Open(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    return ConverterPtr(ucnv_open(name, &status));
}

// The baseline: one ucnv_convertEx call into an output allocated for the call.
std::string RawConvert(UConverter* to, UConverter* from, const std::string& in, size_t room) {
    // The output is allocated at `room` bytes on every call and then cut back, so the baseline
    // pays for its own output allocation.
    std::string out(room, '\0');
    char* target = out.data();
    const char* source = in.data();
    UErrorCode status = U_ZERO_ERROR;
    // The two trailing true flags reset both converters and flush at the end of input, so each
    // call starts from a clean state. The null pivot arguments let ICU use its internal pivot
    // buffer.
    ucnv_convertEx(to, from, &target, out.data() + out.size(), &source, in.data() + in.size(),
                   nullptr, nullptr, nullptr, nullptr, true, true, &status);
    // `target` has advanced past the last byte written, so the difference is the converted length.
    out.resize(target - out.data());
    return out;
}

// Eleven pairs, above paired::kMinPairs, so each median is the sixth sorted value.
constexpr int kPairs = 11;

// Each codec against the raw library call it wraps, in interleaved pairs of samples; a sample
// makes `calls` calls on 1 MiB, enough to take some tens of milliseconds.
template <class Ours, class Baseline>
void Compare(benchmark::State& state, int calls, Ours ours, Baseline baseline) {
    // Wraps a side into a sample of `calls` calls that always returns true. It holds the call by
    // reference, which stays valid because `ours` and `baseline` live in Compare's frame until Run
    // returns.
    const auto repeat = [calls](auto& call) {
        return [calls, &call] {
            for (int i = 0; i < calls; ++i) call();
            return true;
        };
    };
    // No repetitions are passed, so each sample is a single wrapped run and its time covers all
    // `calls` calls.
    paired::Run(state, kPairs, benchmark::kMillisecond, repeat(ours), repeat(baseline));
}

void BM_GbkToUtf8_VsRawIcu(benchmark::State& state) {
    const Text& text = Input(1 << 20);
    ConverterPtr gbk = Open("GBK"), utf8 = Open("UTF-8");
    Compare(
        state, 8, [&] { benchmark::DoNotOptimize(GbkToUtf8(text)); },
        [&] {
            // A two-byte GBK character becomes three UTF-8 bytes and ASCII stays one, so 1.5 times
            // the input always fits. For example, 1,048,576 bytes give a room of 1,572,864.
            benchmark::DoNotOptimize(RawConvert(utf8.get(), gbk.get(), text, text.size() * 3 / 2));
        });
}
BENCHMARK(BM_GbkToUtf8_VsRawIcu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Utf8ToGbk_VsRawIcu(benchmark::State& state) {
    const Text utf8 = GbkToUtf8(Input(1 << 20));
    ConverterPtr gbk = Open("GBK"), u8 = Open("UTF-8");
    Compare(
        state, 16, [&] { benchmark::DoNotOptimize(Utf8ToGbk(utf8)); },
        [&] { benchmark::DoNotOptimize(RawConvert(gbk.get(), u8.get(), utf8, utf8.size())); });
}
BENCHMARK(BM_Utf8ToGbk_VsRawIcu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1 MiB, already a whole number of three-byte groups, so that every call encodes the same
// bytes; both sides allocate their output per call.
Bytes Megabyte() {
    Bytes data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    // 1,048,576 leaves a remainder of 1 when divided by 3, so two zero bytes bring the size to
    // 1,048,578, which is 349,526 three-byte groups.
    data.resize(data.size() + 2, 0);
    return data;
}

void BM_Base64Encode_VsEvpEncodeBlock(benchmark::State& state) {
    Bytes data = Megabyte();
    Compare(
        state, 40, [&] { benchmark::DoNotOptimize(Base64Encode(data)); },
        [&] {
            // Four characters per three bytes, plus one for the NUL that EVP_EncodeBlock writes.
            // The returned n excludes that NUL, so the resize drops it: 1,398,104 characters here.
            std::string out(data.size() / 3 * 4 + 1, '\0');
            const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                          static_cast<int>(data.size()));
            out.resize(n);
            benchmark::DoNotOptimize(out);
        });
}
BENCHMARK(BM_Base64Encode_VsEvpEncodeBlock)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Md5Hex_VsEvpDigest(benchmark::State& state) {
    const Bytes data = Megabyte();
    Compare(
        state, 16, [&] { benchmark::DoNotOptimize(Md5Hex(data)); },
        [&] {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int size = 0;
            // A one-shot digest over the same 1,048,578 bytes. Its result is kept alive only
            // through the digest buffer.
            EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
            benchmark::DoNotOptimize(digest);
        });
}
BENCHMARK(BM_Md5Hex_VsEvpDigest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

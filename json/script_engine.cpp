#include "json/script_engine.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "duktape.h"
#include "json/heap_memory.h"
#include "json/long_member.h"
#include "text/codepage.h"

namespace {

// The CPU time that the calling thread has used. A call's budget counts the engine's own work
// rather than the time on the wall, so that a busy machine (a batch of thousands of workers on
// a few cores) does not make an ordinary call run out of time, while a runaway script, which
// keeps its thread busy, is still stopped.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ThreadCpuClock>;
    [[maybe_unused]] static constexpr bool is_steady = true;  // read by the clock concept
    static time_point now() noexcept {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

using Clock = ThreadCpuClock;

// The heap's user data, which its allocation functions and the execution-time check receive: the
// heap's memory, and the budget of the call that is running. The budget's clock starts at the
// call's first check rather than at its start: reading a thread's CPU time is a system call,
// and most calls (a member read, a parse) end before the executor first checks. A call thus
// gets its budget plus the few instructions before that check.
struct HeapData {
    HeapData(std::size_t cap, std::chrono::milliseconds budget) : memory(cap), budget(budget) {}
    HeapMemory memory;
    const std::chrono::milliseconds budget;
    bool timed = false;    // a call under the budget runs
    bool started = false;  // its deadline is set
    Clock::time_point deadline;
    // Where a fatal error of the engine leaves the step that is running (see Heap::Guarded);
    // null between steps.
    std::jmp_buf* escape = nullptr;
    // A fatal error has left the heap in a state that nothing may touch again.
    bool broken = false;
};

// A null result makes the engine collect garbage and try again, then fail the call.
void* Allocate(void* udata, duk_size_t size) {
    return static_cast<HeapData*>(udata)->memory.Allocate(size);
}

void* Reallocate(void* udata, void* block, duk_size_t size) {
    return static_cast<HeapData*>(udata)->memory.Reallocate(block, size);
}

void Release(void* udata, void* block) { static_cast<HeapData*>(udata)->memory.Release(block); }

// Engines made so far in this process.
std::atomic<std::uint64_t> enginesCreated{0};

// Reached through an error outside every protected call. The calls of this file make none of
// their own, but memory can run out where the engine has no way to report it: while a new heap
// makes its built-ins, or while a protected call unwinds from an error. The heap is then in no
// state to be used again: the step under way is left through its escape, the engine refuses
// every later call, and its memory is released at its end as always. Without an escape (which no
// step of this file leaves unset) the process ends, as the engine would end it.
[[noreturn]] void OnFatal(void* udata, const char*) {
    auto* data = static_cast<HeapData*>(udata);
    if (data != nullptr && data->escape != nullptr) {
        data->broken = true;
        std::longjmp(*data->escape, 1);
    }
    std::abort();
}

// What a call asks the value to be converted to before it leaves the protected call.
enum class Want { kNothing, kText, kNumber, kBoolean, kTextList };

// The arguments of a protected call. The functions that run inside one may be left by a
// longjmp, so they hold nothing that needs destruction.
struct CodeCall {
    const Text* code;
    bool program;
    Want want;
};

struct JsonCall {
    const Text* name;
    Text* json;  // released once the engine holds its own copy
};

// Replaces the value on top of the stack by undefined, the empty result of every kind.
void ReplaceByUndefined(duk_context* ctx) {
    duk_push_undefined(ctx);
    duk_replace(ctx, -2);
}

// Converts the value on top of the stack to a string unless it is a string, null or undefined.
void ToText(duk_context* ctx) {
    if (!duk_is_null_or_undefined(ctx, -1) && !duk_is_string(ctx, -1)) duk_to_string(ctx, -1);
}

// True when the running call has used up its time budget.
bool OutOfTime(duk_context* ctx) {
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    return ChengyiExecTimeoutCheck(functions.udata) != 0;
}

// Replaces the array on top of the stack by a new array of its elements as strings, the empty
// one for null and undefined, so that reading them afterwards runs no script and cannot fail.
// The loop keeps to the time budget as script does: an array may be long and nearly empty.
void ToTextList(duk_context* ctx) {
    const duk_size_t length = duk_get_length(ctx, -1);
    duk_push_array(ctx);
    for (duk_size_t i = 0; i < length; ++i) {
        if (i % 4096 == 0 && OutOfTime(ctx)) duk_range_error(ctx, "list conversion out of time");
        duk_get_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
        ToText(ctx);
        if (!duk_is_string(ctx, -1)) {
            duk_pop(ctx);
            duk_push_string(ctx, "");
        }
        duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    }
    duk_replace(ctx, -2);
}

// Converts the value on top of the stack inside the protected call, where a toString that
// throws or runs too long is caught like any other error.
void Convert(duk_context* ctx, Want want) {
    switch (want) {
        case Want::kNothing:
            ReplaceByUndefined(ctx);
            return;
        case Want::kText:
            ToText(ctx);
            return;
        case Want::kTextList:
            if (duk_is_array(ctx, -1)) {
                ToTextList(ctx);
            } else {
                ReplaceByUndefined(ctx);
            }
            return;
        case Want::kNumber:
            if (duk_is_number(ctx, -1)) return;
            if (duk_is_boolean(ctx, -1)) {
                duk_push_number(ctx, duk_get_boolean(ctx, -1) ? 1 : 0);
                duk_replace(ctx, -2);
            } else if (!duk_is_string(ctx, -1) || std::isnan(duk_to_number(ctx, -1))) {
                // duk_to_number has turned a numeric string into its number in place.
                ReplaceByUndefined(ctx);
            }
            return;
        case Want::kBoolean:
            if (duk_is_boolean(ctx, -1)) return;
            if (duk_is_number(ctx, -1)) {
                duk_to_boolean(ctx, -1);
            } else {
                ReplaceByUndefined(ctx);
            }
            return;
    }
}

duk_ret_t RunCode(duk_context* ctx, void* udata) {
    const auto& call = *static_cast<const CodeCall*>(udata);
    if (call.program) {
        duk_compile_lstring(ctx, 0, call.code->data(), call.code->size());
        duk_call(ctx, 0);
    } else {
        duk_eval_lstring(ctx, call.code->data(), call.code->size());
    }
    Convert(ctx, call.want);
    return 1;
}

// The key under which the global stash holds the text that a JSON read is reading.
constexpr const char* kTextBeingRead = "textBeingRead";

duk_ret_t ReadJsonValue(duk_context* ctx, void* udata) {
    const auto& call = *static_cast<const JsonCall*>(udata);
    duk_push_lstring(ctx, call.json->data(), call.json->size());
    // The engine's string is a copy: the text is released before decoding, so that a large
    // reply is not held once more while its value is built. The stash, which scripts cannot
    // reach, keeps the string until the read is over, so that a text that is no JSON can be
    // given back.
    Text().swap(*call.json);
    duk_push_global_stash(ctx);
    duk_dup(ctx, -2);
    duk_put_prop_string(ctx, -2, kTextBeingRead);
    duk_pop(ctx);
    duk_json_decode(ctx, -1);
    duk_put_global_lstring(ctx, call.name->data(), call.name->size());
    return 0;
}

// A string literal of at least this many bytes, the value of a member of the object that a JSON
// text is, is read apart from the rest of the text (see ReadLongMember).
constexpr std::size_t kLongLiteral = std::size_t{1} << 20;
// The bytes of such a literal that the engine decodes at a time.
constexpr std::size_t kLiteralPiece = std::size_t{64} << 10;
// The key under which the global stash holds the value of a text read apart from its long
// member, until the member is put in.
constexpr const char* kValueBeingBuilt = "valueBeingBuilt";

// Whether a piece of a long literal may begin with `byte`: not in the middle of a character,
// and not with a byte that makes the engine take a string for a symbol of its own.
bool BeginsAPiece(char byte) {
    const auto c = static_cast<unsigned char>(byte);
    return (c < 0x80 || c > 0xBF) && c != 0xFF;
}

// Decoding of one JSON string literal: the literal and the text to append its string to.
struct LiteralCall {
    std::string_view literal;
    Text* out;
    bool* starved;  // set when `out` could not grow
};

// Copies `size` bytes into `out` (appended, or replacing what it holds) inside a protected call,
// which no exception may cross: false when memory runs out.
bool CopyOut(Text& out, const char* bytes, std::size_t size, bool append) noexcept {
    try {
        if (append) {
            out.append(bytes, size);
        } else {
            out.assign(bytes, size);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

duk_ret_t DecodeLiteral(duk_context* ctx, void* udata) {
    const auto& call = *static_cast<const LiteralCall*>(udata);
    duk_push_lstring(ctx, call.literal.data(), call.literal.size());
    duk_json_decode(ctx, -1);
    duk_size_t size = 0;
    const char* bytes = duk_require_lstring(ctx, -1, &size);
    if (!CopyOut(*call.out, bytes, size, true)) {
        *call.starved = true;
        return DUK_RET_RANGE_ERROR;
    }
    return 0;
}

// Reads a JSON text into the stash's kValueBeingBuilt, which must then be an object with
// `members` own properties: fewer mean that a name was listed twice.
struct PartCall {
    const Text* json;
    std::size_t members;
};

duk_ret_t ReadValueBeingBuilt(duk_context* ctx, void* udata) {
    const auto& call = *static_cast<const PartCall*>(udata);
    duk_push_global_stash(ctx);
    duk_push_lstring(ctx, call.json->data(), call.json->size());
    duk_json_decode(ctx, -1);
    if (!duk_is_object(ctx, -1) || duk_is_array(ctx, -1)) return DUK_RET_TYPE_ERROR;
    std::size_t count = 0;
    duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY);
    while (duk_next(ctx, -1, 0)) {
        ++count;
        duk_pop(ctx);
    }
    duk_pop(ctx);
    if (count != call.members) return DUK_RET_RANGE_ERROR;
    duk_put_prop_string(ctx, -2, kValueBeingBuilt);
    return 0;
}

// Puts the long member into the value being built and that value into the global variable.
struct MemberCall {
    const Text* variable;
    const Text* name;
    Text* value;  // released once the engine holds its own copy
};

duk_ret_t PutLongMember(duk_context* ctx, void* udata) {
    const auto& call = *static_cast<const MemberCall*>(udata);
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kValueBeingBuilt);
    duk_push_lstring(ctx, call.name->data(), call.name->size());
    duk_push_lstring(ctx, call.value->data(), call.value->size());
    Text().swap(*call.value);
    // Defined, not assigned: a member named "__proto__" is a property of its own, as the
    // decoder makes it, and keeps its place among the others.
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE);
    duk_put_global_lstring(ctx, call.variable->data(), call.variable->size());
    duk_del_prop_string(ctx, -1, kValueBeingBuilt);
    return 0;
}

// Removes the text of the last JSON read from the stash, first copying it into `back` when
// that is not null.
struct DropCall {
    Text* back;
    bool starved = false;  // set when the text could not be given back
};

duk_ret_t DropTextBeingRead(duk_context* ctx, void* udata) {
    auto& call = *static_cast<DropCall*>(udata);
    duk_push_global_stash(ctx);
    if (call.back != nullptr) {
        duk_get_prop_string(ctx, -1, kTextBeingRead);
        duk_size_t size = 0;
        if (const char* bytes = duk_get_lstring(ctx, -1, &size)) {
            if (!CopyOut(*call.back, bytes, size, false)) call.starved = true;
        }
        duk_pop(ctx);
    }
    duk_del_prop_string(ctx, -1, kTextBeingRead);
    return 0;
}

duk_ret_t CompileCode(duk_context* ctx, void* udata) {
    const auto& code = *static_cast<const Text*>(udata);
    duk_compile_lstring(ctx, 0, code.data(), code.size());
    duk_dump_function(ctx);
    return 1;
}

duk_ret_t LoadCode(duk_context* ctx, void* udata) {
    const auto& bytecode = *static_cast<const Bytes*>(udata);
    void* buffer = duk_push_fixed_buffer(ctx, bytecode.size());
    std::memcpy(buffer, bytecode.data(), bytecode.size());
    duk_load_function(ctx);
    duk_call(ctx, 0);
    return 0;
}

// The 10 bits that a surrogate encoded in three bytes at `at` carries, when the bytes there
// are one whose second byte lies in [lo, hi]; -1 otherwise.
int SurrogateBits(const Text& text, std::size_t at, unsigned lo, unsigned hi) {
    if (at + 3 > text.size()) return -1;
    const auto b0 = static_cast<unsigned char>(text[at]);
    const auto b1 = static_cast<unsigned char>(text[at + 1]);
    const auto b2 = static_cast<unsigned char>(text[at + 2]);
    if (b0 != 0xED || b1 < lo || b1 > hi || (b2 & 0xC0) != 0x80) return -1;
    return static_cast<int>(((b1 & 0x0Fu) << 6) | (b2 & 0x3Fu));
}

// The engine keeps a character beyond U+FFFF that came from a \u escape as two surrogates of
// three bytes each; UTF-8 wants one sequence of four. A lone surrogate becomes U+FFFD, so that
// it reads as one unknown character rather than three malformed bytes.
Text SurrogatesToUtf8(Text text) {
    if (text.find('\xED') == Text::npos) return text;
    Text out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const int high = SurrogateBits(text, i, 0xA0, 0xAF);
        const int low = high >= 0 ? SurrogateBits(text, i + 3, 0xB0, 0xBF) : -1;
        if (high >= 0 && low >= 0) {
            const unsigned cp =
                0x10000u + (static_cast<unsigned>(high) << 10) + static_cast<unsigned>(low);
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
            i += 6;
        } else if (high >= 0 || SurrogateBits(text, i, 0xB0, 0xBF) >= 0) {
            out += "\xEF\xBF\xBD";
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// GBK of a run of the engine's UTF-8 that holds no zero byte. The engine's own bytes are
// converted where they lie unless surrogates must be joined first: a long string is then not
// held a second time.
Text RunToGbk(std::string_view utf8) {
    if (utf8.find('\xED') == std::string_view::npos) return Utf8ViewToGbk(utf8);
    return Utf8ToGbk(SurrogatesToUtf8(Text(utf8)));
}

// A string of the engine as GBK text, whole. ASCII is the same in both and is copied as it is;
// anything else is converted from UTF-8. A zero character (a "\u0000" escape of a reply) is one
// zero byte in both, but the conversion stops at a zero byte: the runs between zeros are
// converted one by one and the zeros kept, so that the text is never cut there.
Text ToGbk(const char* bytes, std::size_t size) {
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes);
    if (std::all_of(begin, begin + size, [](unsigned char c) { return c <= 0x7F; })) {
        return Text(bytes, size);
    }
    const std::string_view utf8(bytes, size);
    std::size_t zero = utf8.find('\0');
    if (zero == std::string_view::npos) return RunToGbk(utf8);
    Text gbk;
    for (std::size_t start = 0;; start = zero + 1, zero = utf8.find('\0', start)) {
        gbk += RunToGbk(utf8.substr(start, zero - start));
        if (zero == std::string_view::npos) return gbk;
        gbk += '\0';
    }
}

}  // namespace

// Asked by the engine's executor every so many instructions: true stops the running call.
extern "C" duk_bool_t ChengyiExecTimeoutCheck(void* udata) {
    auto* data = static_cast<HeapData*>(udata);
    if (data == nullptr || !data->timed) return 0;
    const Clock::time_point now = Clock::now();
    if (!data->started) {
        data->started = true;
        data->deadline = now + data->budget;
        return 0;
    }
    return now >= data->deadline;
}

struct ScriptEngine::Heap {
    explicit Heap(const ScriptLimits& limits) : data(limits.memoryCap, limits.timeBudget) {}

    // Every block of the context is in this memory, the context's own included. The engine holds
    // nothing else (no handles, no threads), so it ends by releasing the memory at once, without
    // the collections and the release of one object after another that destroying the heap
    // takes; finalizers that scripts left for the end of the heap do not run. The same holds
    // for a heap that a fatal error broke, which may not be touched at all.
    HeapData data;
    duk_context* context = nullptr;

    // Pops the value that a call left on the stack when it ends, also when reading the value
    // throws.
    struct Popper {
        explicit Popper(Heap& heap) : heap(heap) {}
        Heap& heap;
        Popper(const Popper&) = delete;
        Popper& operator=(const Popper&) = delete;
        ~Popper() { heap.Pop(); }
    };

    bool Usable() const { return !data.broken; }

    // Runs `step` with `argument` so that a fatal error of the engine (OnFatal) ends the step
    // with false instead of ending the process; the engine is broken from then on. Every call
    // into the engine that may allocate goes through here; only reads of a value that a call
    // left on the stack, which allocate nothing, do not. The escape skips the frames of the step
    // and of the engine below it, so a step holds nothing that needs destruction and throws
    // nothing. False at once on a broken engine.
    bool Guarded(void (*step)(Heap&, void*), void* argument) {
        if (data.broken) return false;
        std::jmp_buf escape;
        data.escape = &escape;
        if (setjmp(escape) == 0) {
            step(*this, argument);
            data.escape = nullptr;
            return true;
        }
        data.escape = nullptr;
        data.timed = false;
        return false;
    }

    // Throws std::bad_alloc when a call that failed was refused memory by the system since
    // `mark` (a count of SystemRefusals): it failed for want of memory, as a C++ allocation that
    // throws, rather than for what it ran. A refusal of the cap is a limit like the time budget:
    // the call just fails.
    void ThrowIfStarved(std::uint64_t mark, bool ok) const {
        if (!ok && data.memory.SystemRefusals() != mark) throw std::bad_alloc();
    }

    // Runs `body` as a protected call under the time budget with `argument`, leaving its one
    // result (or the error) on the stack unless the engine broke. True when it completed. The
    // stack holds at most two values between calls, well within the room the engine keeps
    // outside any call, so the result needs no room of its own.
    bool Call(duk_safe_call_function body, void* argument) {
        struct Protected {
            duk_safe_call_function body;
            void* argument;
            bool ok;
        } call{body, argument, false};
        data.started = false;
        data.timed = true;
        Guarded(
            [](Heap& heap, void* protectedCall) {
                auto& c = *static_cast<Protected*>(protectedCall);
                c.ok = duk_safe_call(heap.context, c.body, c.argument, 0, 1) == DUK_EXEC_SUCCESS;
            },
            &call);
        data.timed = false;
        return call.ok;
    }

    // Runs code asking for `want`; its converted value is left on the stack (undefined when the
    // call failed), for the caller to read and pop.
    bool RunCode(const Text& code, bool program, Want want) {
        return RunUtf8Code(GbkToUtf8(code), program, want);
    }

    // Decodes the JSON string literal `literal` and appends its string to `out`; false when it
    // is no string literal. Throws std::bad_alloc when `out` cannot grow.
    bool AppendLiteral(std::string_view literal, Text& out) {
        bool starved = false;
        LiteralCall call{literal, &out, &starved};
        const bool ok = Call(DecodeLiteral, &call);
        Pop();
        if (starved) throw std::bad_alloc();
        return ok;
    }

    // ReadUtf8Json of a text that is an object with a member whose value is a string literal
    // of kLongLiteral bytes or more. The engine decodes that literal piece by piece into a
    // text of ours, and the rest of the text with null in its place; only then is the text
    // released and the string put in, as the member's value. A reply and its long string are
    // thus never held more than twice at once, where a read of the whole would hold the text,
    // the string as it is decoded and the finished string. The value is the one a read of the
    // whole text gives: the pieces are cut between escapes, and a name listed twice sends the
    // text to the ordinary read. False, with `utf8Json` as it was and the variable untouched,
    // when the text is not of that form, is no JSON, or memory runs short before the text is
    // released; once it is, false only when memory runs short, with the text gone.
    bool ReadLongMember(const Text& utf8Name, Text& utf8Json) {
        const std::optional<LongMember> member = FindLongMember(utf8Json, kLongLiteral);
        if (!member) return false;
        const std::string_view json(utf8Json);
        Text name;
        if (!AppendLiteral(json.substr(member->nameBegin, member->nameEnd - member->nameBegin),
                           name)) {
            return false;
        }
        const std::string_view inside =
            json.substr(member->valueBegin + 1, member->valueEnd - member->valueBegin - 2);
        Text value;
        value.reserve(inside.size());
        for (std::size_t start = 0; start < inside.size();) {
            std::size_t end = start;
            while (end < inside.size() &&
                   (end - start < kLiteralPiece || !BeginsAPiece(inside[end]))) {
                // An escape is never cut: \uXXXX takes six bytes, any other two.
                if (inside[end] != '\\') {
                    ++end;
                } else {
                    end += end + 1 < inside.size() && inside[end + 1] == 'u' ? 6 : 2;
                }
            }
            end = std::min(end, inside.size());
            if (!AppendLiteral("\"" + Text(inside.substr(start, end - start)) + "\"", value)) {
                return false;
            }
            start = end;
        }
        Text rest =
            Text(json.substr(0, member->valueBegin)) + "null" + Text(json.substr(member->valueEnd));
        PartCall part{&rest, member->members};
        const bool read = Call(ReadValueBeingBuilt, &part);
        Pop();
        if (!read) return false;
        Text().swap(utf8Json);
        MemberCall put{&utf8Name, &name, &value};
        const bool ok = Call(PutLongMember, &put);
        Pop();
        return ok;
    }

    bool RunUtf8Code(const Text& utf8, bool program, Want want) {
        CodeCall call{&utf8, program, want};
        if (Call(::RunCode, &call)) return true;
        Guarded([](Heap& heap, void*) { ReplaceByUndefined(heap.context); }, nullptr);
        return false;
    }

    void Pop() {
        Guarded([](Heap& heap, void*) { duk_pop(heap.context); }, nullptr);
    }

    static void ReadList(Heap& heap, void* argument);
};

// Reads the texts of the array of strings on top of the stack into the views at `argument`,
// which are as many as its elements: views of the engine's own bytes, valid while the array is
// there. A step for Guarded.
void ScriptEngine::Heap::ReadList(Heap& heap, void* argument) {
    auto& views = *static_cast<std::vector<std::string_view>*>(argument);
    duk_context* ctx = heap.context;
    for (std::size_t i = 0; i < views.size(); ++i) {
        duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
        duk_size_t size = 0;
        const char* bytes = duk_get_lstring(ctx, -1, &size);
        views[i] = bytes != nullptr ? std::string_view(bytes, size) : std::string_view();
        duk_pop(ctx);
    }
}

ScriptEngine::ScriptEngine(Token, std::unique_ptr<Heap> heap) : heap(std::move(heap)) {}

ScriptEngine::~ScriptEngine() = default;

std::unique_ptr<ScriptEngine> ScriptEngine::Create(const ScriptLimits& limits) {
    auto heap = std::make_unique<Heap>(limits);
    // Memory that runs out while the built-ins are made is a fatal error of the engine, which
    // the guard turns into a heap that is not there.
    heap->Guarded(
        [](Heap& made, void*) {
            made.context = duk_create_heap(Allocate, Reallocate, Release, &made.data, OnFatal);
        },
        nullptr);
    if (heap->context == nullptr || !heap->Usable()) {
        heap->ThrowIfStarved(0, false);
        return nullptr;
    }
    enginesCreated.fetch_add(1, std::memory_order_relaxed);
    return std::make_unique<ScriptEngine>(Token(), std::move(heap));
}

std::uint64_t ScriptEngine::CreatedCount() {
    return enginesCreated.load(std::memory_order_relaxed);
}

bool ScriptEngine::Usable() const { return heap->Usable(); }

bool ScriptEngine::AddCode(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunCode(code, true, Want::kNothing);
    heap->Pop();
    heap->ThrowIfStarved(mark, ok);
    return ok;
}

bool ScriptEngine::AddUtf8Code(const Text& utf8Code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunUtf8Code(utf8Code, true, Want::kNothing);
    heap->Pop();
    heap->ThrowIfStarved(mark, ok);
    return ok;
}

bool ScriptEngine::Eval(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunCode(code, false, Want::kNothing);
    heap->Pop();
    heap->ThrowIfStarved(mark, ok);
    return ok;
}

// The reads of a value that a call left run no script and allocate nothing inside the engine:
// they touch the stack only after a call that completed.

Text ScriptEngine::EvalText(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunCode(code, false, Want::kText);
    const Heap::Popper popper{*heap};
    heap->ThrowIfStarved(mark, ok);
    Text result;
    duk_size_t size = 0;
    if (ok) {
        if (const char* bytes = duk_get_lstring(heap->context, -1, &size)) {
            result = ToGbk(bytes, size);
        }
    }
    return result;
}

Text ScriptEngine::EvalUtf8Text(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunCode(code, false, Want::kText);
    const Heap::Popper popper{*heap};
    heap->ThrowIfStarved(mark, ok);
    Text result;
    duk_size_t size = 0;
    if (ok) {
        if (const char* bytes = duk_get_lstring(heap->context, -1, &size)) {
            result = SurrogatesToUtf8(Text(bytes, size));
        }
    }
    return result;
}

TextArray ScriptEngine::EvalTextList(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunCode(code, false, Want::kTextList);
    const Heap::Popper popper{*heap};
    heap->ThrowIfStarved(mark, ok);
    TextArray result;
    if (!ok || !duk_is_array(heap->context, -1)) return result;
    // An array of strings that the call made: reading it runs no script.
    std::vector<std::string_view> views(duk_get_length(heap->context, -1));
    if (!heap->Guarded(Heap::ReadList, &views)) return result;
    result.reserve(views.size());
    for (const std::string_view view : views) result.push_back(ToGbk(view.data(), view.size()));
    return result;
}

double ScriptEngine::EvalNumber(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunCode(code, false, Want::kNumber);
    duk_context* ctx = heap->context;
    const double result = ok && duk_is_number(ctx, -1) ? duk_get_number(ctx, -1) : 0;
    heap->Pop();
    heap->ThrowIfStarved(mark, ok);
    return result;
}

bool ScriptEngine::EvalBoolean(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunCode(code, false, Want::kBoolean);
    const bool result = ok && duk_get_boolean(heap->context, -1) != 0;
    heap->Pop();
    heap->ThrowIfStarved(mark, ok);
    return result;
}

void ScriptEngine::EvalReleased(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->RunCode(code, false, Want::kText);
    heap->Pop();
    heap->ThrowIfStarved(mark, ok);
}

bool ScriptEngine::ReadJson(const Text& name, const Text& jsonText) {
    Text utf8Json = GbkToUtf8(jsonText);
    return ReadUtf8Json(name, utf8Json);
}

bool ScriptEngine::ReadUtf8Json(const Text& name, Text& utf8Json) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const Text utf8Name = GbkToUtf8(name);
    if (utf8Json.size() >= kLongLiteral) {
        if (heap->ReadLongMember(utf8Name, utf8Json)) return true;
        if (utf8Json.empty()) {
            heap->ThrowIfStarved(mark, false);
            return false;
        }
    }
    JsonCall call{&utf8Name, &utf8Json};
    const bool ok = heap->Call(ReadJsonValue, &call);
    heap->Pop();
    DropCall drop{ok ? nullptr : &utf8Json};
    heap->Call(DropTextBeingRead, &drop);
    heap->Pop();
    if (drop.starved) throw std::bad_alloc();
    heap->ThrowIfStarved(mark, ok);
    return ok;
}

Bytes ScriptEngine::Compile(const Text& code) {
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const Text utf8 = GbkToUtf8(code);
    const bool ok = heap->Call(CompileCode, const_cast<Text*>(&utf8));
    const Heap::Popper popper{*heap};
    heap->ThrowIfStarved(mark, ok);
    Bytes bytecode;
    if (ok) {
        duk_size_t size = 0;
        const auto* data =
            static_cast<const std::uint8_t*>(duk_get_buffer_data(heap->context, -1, &size));
        if (data != nullptr) bytecode.assign(data, data + size);
    }
    return bytecode;
}

bool ScriptEngine::AddCompiled(const Bytes& bytecode) {
    if (bytecode.empty()) return false;
    const std::uint64_t mark = heap->data.memory.SystemRefusals();
    const bool ok = heap->Call(LoadCode, const_cast<Bytes*>(&bytecode));
    heap->Pop();
    heap->ThrowIfStarved(mark, ok);
    return ok;
}

std::size_t ScriptEngine::MemoryUsed() const { return heap->data.memory.Used(); }

std::size_t ScriptEngine::MemoryPeak() const { return heap->data.memory.Peak(); }

// A service reply as the program reads it: DecodeReply, JsonObject::Parse, then the members
// "str" and "ck" read as every type, and every read that the object offers on the whole value,
// its members and its elements. A reply must never crash the reader, run code or make the
// reads disagree with each other.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/check.h"
#include "generation/protocol.h"
#include "json/json_object.h"

namespace {

// How many members and elements are read one by one, and how many of them are also copied
// into objects of their own: enough to reach each kind of value without letting a wide reply
// slow the fuzzer down (every copy starts a script engine).
constexpr int kReadLimit = 8;
constexpr int kCopyLimit = 2;

// A member name that a path can carry as it is: letters, digits, "_" and "$", no digit first.
// Names are joined into script unchanged, so other names would be read as script.
bool IsPlainName(const Text& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '$';
    });
}

bool IsTypeCode(int code) {
    return code == kJsonTypeOther || code == kJsonTypeNull || code == kJsonTypeNumber ||
           code == kJsonTypeObject || code == kJsonTypeArray || code == kJsonTypeString;
}

// Every read of one member, and what they must agree on; with `copy`, also the member copied
// into an object of its own.
void ReadMember(const JsonObject& object, const Text& member, bool copy) {
    const int type = object.GetType(member);
    FUZZ_CHECK(IsTypeCode(type));
    const bool present = object.HasMember(member);
    const Text text = object.GetText(member);
    const Text json = object.GetText(member, true);
    object.GetNumber(member);
    object.GetJson(member);
    const int count = object.Count(member);
    FUZZ_CHECK(count >= 0);
    // A missing or null member reads as empty text and type 0.
    if (!present) FUZZ_CHECK(text.empty() && (type == kJsonTypeNull || type == kJsonTypeOther));
    if (type == kJsonTypeString) FUZZ_CHECK(present && !json.empty() && json[0] == '"');
    TextArray names;
    FUZZ_CHECK(object.GetMemberNames(names, member) == static_cast<int>(names.size()));
    if (!copy) return;
    // The copy holds the member's value through its JSON text.
    const Text copied = object.GetObject(member).ToJson();
    if (type == kJsonTypeObject || type == kJsonTypeArray) FUZZ_CHECK(copied == json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Text reply = DecodeReply(Bytes(data, data + size));
    JsonObject object;
    const bool parsed = object.Parse(reply);

    // What a reader of the reply takes.
    for (const char* member : {"str", "ck"}) ReadMember(object, member, true);

    // The whole value.
    const Text json = object.ToJson();
    const int type = object.GetType();
    FUZZ_CHECK(IsTypeCode(type));
    FUZZ_CHECK(parsed == (type != kJsonTypeNull));
    FUZZ_CHECK(object.Count() >= 0);
    TextArray names;
    FUZZ_CHECK(object.GetMemberNames(names) == static_cast<int>(names.size()));
    int read = 0;
    for (const Text& name : names) {
        if (read == kReadLimit) break;
        if (!IsPlainName(name)) continue;
        ReadMember(object, name, read < kCopyLimit);
        ++read;
    }
    if (type == kJsonTypeArray) {
        const int count = std::min(object.Count(), kReadLimit);
        for (int i = 0; i < count; ++i) {
            object.GetElementText(i);
            const Text element = object.GetElementText(i, Text(), true);
            if (i < kCopyLimit) FUZZ_CHECK(object.GetElementObject(i).ToJson() == element);
        }
    }

    // The value's JSON text reads back as the same value.
    if (!json.empty()) {
        JsonObject again;
        FUZZ_CHECK(again.Parse(json) == (json != "null"));
        FUZZ_CHECK(again.ToJson() == json);
    }
    return 0;
}

#include "json/json_object.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "json/engine_script.h"
#include "json/literal_check.h"
#include "text/codepage.h"
#include "text/text_kind.h"

namespace {

// The C format "%.13g": at most 13 significant digits, trailing zeros dropped, the exponent
// form for very large and very small magnitudes. Independent of the locale.
Text FormatNumber(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
    return error == std::errc() ? Text(buffer, end) : Text();
}

// The quote put around a value text: none when the value is raw script.
Text Quote(bool raw) { return raw ? Text() : Text("'"); }

bool BeginsWithBracket(const Text& member) { return !member.empty() && member[0] == '['; }

// A text of nothing but white space, which evaluated as the argument of eval leaves eval with no
// argument: its value is undefined.
bool IsBlank(const Text& text) { return text.find_first_not_of(" \t\n\r\v\f") == Text::npos; }

}  // namespace

// An engine made when a call first needs it. Until then it stands for a fresh engine whose value is
// an empty object; afterwards for the engine that was made, or for none when none could be made.
class JsonObject::SharedEngine {
public:
    SharedEngine(const ScriptLimits& limits, const Text& variableName)
        : limits(limits), variableName(variableName) {}
    // An engine that is made already (or null for one that could not be made).
    explicit SharedEngine(std::unique_ptr<ScriptEngine> made)
        : engine(std::move(made)), tried(true) {}

    // The engine, made now when no call has needed it before: the engine script loaded and the
    // variable an empty object. Null when it could not be made. When the system has no memory
    // for it (std::bad_alloc), the next call tries again.
    ScriptEngine* Get() {
        if (!tried) {
            engine = ScriptEngine::Create(limits);
            if (engine) {
                AddEngineScript(*engine);
                engine->Eval("var " + variableName + "={}");
            }
            tried = true;
        }
        return engine.get();
    }
    // True while no call has needed the engine: it is as fresh as a new one.
    bool Unused() const { return !tried; }
    // True when the engine was needed and could not be made.
    bool Missing() const { return tried && !engine; }

private:
    ScriptLimits limits;
    Text variableName;
    std::unique_ptr<ScriptEngine> engine;
    bool tried = false;
};

JsonObject::JsonObject() { Initialize(); }

JsonObject::JsonObject(const ScriptLimits& limits) : limits(limits) { Initialize(); }

JsonObject::~JsonObject() = default;

JsonObject::JsonObject(const JsonObject& other) = default;

JsonObject& JsonObject::operator=(const JsonObject& other) = default;

void JsonObject::Initialize() {
    variableName = "da";
    engine = std::make_shared<SharedEngine>(limits, variableName);
}

ScriptEngine* JsonObject::Engine() const { return engine->Get(); }

void JsonObject::CreateEngine() {
    // An engine that no call has used and no copy shares is the fresh engine asked for.
    if (engine->Unused() && engine.use_count() == 1) return;
    if (std::unique_ptr<ScriptEngine> created = ScriptEngine::Create(limits)) {
        engine = std::make_shared<SharedEngine>(std::move(created));
    }
    ScriptEngine* current = Engine();
    if (current == nullptr) return;
    AddEngineScript(*current);
    current->Eval("var " + variableName + "={}");
}

bool JsonObject::Parse(const Text& jsonText) {
    return ParseUtf8(GbkToUtf8(jsonText), jsonText.find('\0') != Text::npos);
}

bool JsonObject::ParseOwned(Text&& jsonText) {
    Text utf8 = GbkToUtf8(jsonText);
    const bool cutAtZero = jsonText.find('\0') != Text::npos;
    Text().swap(jsonText);
    return ParseUtf8(std::move(utf8), cutAtZero);
}

Text JsonObject::ReadableUtf8(Text&& utf8Text, bool& cutAtZero) {
    Text utf8;
    utf8.swap(utf8Text);
    const auto zero = utf8.find('\0');
    cutAtZero = zero != Text::npos;
    if (cutAtZero) utf8.resize(zero);
    // Through UTF-16 and back, so that a malformed sequence reads as U+FFFD, as it does when
    // the text comes through GBK.
    if (!IsUtf8(utf8)) utf8 = WideToText(TextToWide(utf8, 65001), 65001);
    return utf8;
}

bool JsonObject::ParseUtf8Owned(Text&& utf8Text) {
    bool cutAtZero = false;
    Text utf8 = ReadableUtf8(std::move(utf8Text), cutAtZero);
    return ParseUtf8(std::move(utf8), cutAtZero);
}

bool JsonObject::ReparseUtf8Owned(Text&& utf8Text) {
    bool cutAtZero = false;
    Text utf8 = ReadableUtf8(std::move(utf8Text), cutAtZero);
    // An engine that memory running out has broken is replaced as a missing one would be.
    if (engine.use_count() != 1 || engine->Unused() || engine->Missing() || !Engine()->Usable()) {
        return ParseUtf8(std::move(utf8), cutAtZero);
    }
    return ReadUtf8(*Engine(), utf8, cutAtZero);
}

bool JsonObject::ParseUtf8(Text utf8, bool cutAtZero) {
    if (engine->Missing()) return false;
    // A fresh engine of the object's own, which its copies do not see. It is made here rather
    // than on first use, with the engine script but without the empty value that the next step
    // replaces; an object whose engine was still to be made thus pays for this one alone.
    std::unique_ptr<ScriptEngine> made = ScriptEngine::Create(limits);
    if (made) AddEngineScript(*made);
    engine = std::make_shared<SharedEngine>(std::move(made));
    ScriptEngine* fresh = Engine();
    if (fresh == nullptr) return false;
    return ReadUtf8(*fresh, utf8, cutAtZero);
}

bool JsonObject::ReadUtf8(ScriptEngine& into, Text& utf8, bool cutAtZero) {
    into.Eval("var " + variableName + "=null");
    // A reply is read as data. Text that is no JSON is evaluated only when it is a plain
    // literal, for the lenient object syntax (single quotes, bare member names) that servers
    // sometimes send, or blank, which makes the value undefined (so that its JSON text is
    // empty, where null would give "null"): a reply never runs code, not even code that
    // built-in functions would carry out past the engine's time budget. A text that went on
    // past a zero byte is never evaluated: the code would end at that byte, before its ")".
    if (!into.ReadUtf8Json(variableName, utf8) && !cutAtZero &&
        (IsBlank(utf8) || IsDataLiteral(utf8))) {
        into.AddUtf8Code("var " + GbkToUtf8(variableName) + "=eval(" + utf8 + ")");
    }
    return into.EvalBoolean("null !=" + variableName);
}

Text JsonObject::ToJson() const { return RunText("JSON.stringify(" + variableName + ")"); }

void JsonObject::SetText(const Text& member, const Text& value, bool isJson) {
    if (isJson) {
        Run(DotPath(member) + "= eval(" + (value.empty() ? Text("{}") : value) + ")");
    } else {
        Run(DotPath(member) + "='" + value + "'");
    }
}

void JsonObject::SetJson(const Text& member, const Text& jsonText) {
    Run(DotPath(member) + "= eval(" + jsonText + ")");
}

void JsonObject::SetNumber(const Text& member, double value) {
    Run(DotPath(member) + "=" + FormatNumber(value));
}

double JsonObject::GetNumber(const Text& member) const { return RunNumber(DotPath(member)); }

Text JsonObject::GetJson(const Text& member) const {
    return RunText("JSON.stringify(" + DotPath(member) + ")");
}

Text JsonObject::GetUtf8Text(const Text& member) const {
    ScriptEngine* current = Engine();
    if (current == nullptr) return Text();
    if (GetType(member) == kJsonTypeNumber) return FormatNumber(GetNumber(member));
    return current->EvalUtf8Text(BracketPath(member));
}

Text JsonObject::GetText(const Text& member, bool asJson) const {
    if (asJson) return RunText("JSON.stringify(" + BracketPath(member) + ")");
    if (Engine() == nullptr) return Text();
    if (GetType(member) == kJsonTypeNumber) return FormatNumber(GetNumber(member));
    return RunText(BracketPath(member));
}

JsonObject JsonObject::GetObject(const Text& member) const {
    JsonObject result(limits);
    result.Parse(RunText("JSON.stringify(" + BracketPath(member) + ")"));
    return result;
}

int JsonObject::Count(const Text& member) const {
    // The engine counts the own names of the value, which is what get__count gives less the
    // two inherited names, in about a third of the time: a for-in loop checks every name
    // again as it lists it, and get__count's loop variable is a global.
    const double count = RunNumber("Object.keys(" + OptionalBracketPath(member) + ").length");
    // Null and undefined have no names at all: nothing is there.
    if (std::isnan(count) || count <= 0) return 0;
    if (count >= INT_MAX) return INT_MAX;
    return static_cast<int>(count);  // truncates toward zero
}

void JsonObject::Append(const Text& value, const Text& member, bool raw) {
    const Text path = OptionalDotPath(member);
    const Text quote = Quote(raw);
    Run("if (Object.prototype.toString.call(" + path + ") != '[object Array]') { " + path +
        "=new Array();} " + path + ".push(" + quote + value + quote + ")");
}

JsonObject JsonObject::GetElementObject(int index, const Text& member) const {
    JsonObject result(limits);
    result.Parse(
        RunText("JSON.stringify(" + OptionalDotPath(member) + "[" + std::to_string(index) + "])"));
    return result;
}

Text JsonObject::GetElementText(int index, const Text& member, bool asJson) const {
    const Text element = OptionalDotPath(member) + "[" + std::to_string(index) + "]";
    return RunText(asJson ? "JSON.stringify(" + element + ")" : element);
}

void JsonObject::SetElement(int index, const Text& value, bool raw) {
    const Text quote = Quote(raw);
    Run(variableName + "[" + std::to_string(index) + "]=" + quote + value + quote);
}

void JsonObject::RemoveElement(int index) {
    Run(variableName + ".splice(" + std::to_string(index) + ",1)");
}

void JsonObject::RemoveMember(const Text& member) { RunReleased("delete " + DotPath(member)); }

void JsonObject::Reset(int typeCode) {
    if (typeCode == kJsonTypeNull || typeCode == kJsonTypeObject) {
        Run("var " + variableName + "={}");
    } else if (typeCode == kJsonTypeArray) {
        Run("var " + variableName + "=new Array()");
    }
}

void JsonObject::SetValue(const Text& value, bool raw) {
    const Text quote = Quote(raw);
    RunBoolean(variableName + "=" + quote + value + quote);
}

bool JsonObject::HasMember(const Text& member) const {
    return RunBoolean(DotPath(member) + " !=null");
}

bool JsonObject::HasTextValue(const Text& member) const {
    // An expression without a function of its own, which would cost its compiling each time.
    const Text path = DotPath(member);
    return RunBoolean("typeof " + path + "=='string'?" + path + ".length>0:typeof " + path +
                      "=='number'||typeof " + path + "=='boolean'");
}

int JsonObject::GetMemberNames(TextArray& names, const Text& member) const {
    // The engine lists the names as an array, which is read element by element: a list built
    // by adding every name to a text would copy the text so far for each name, which takes
    // time in the square of their number and runs out of the time budget on large objects. The
    // scratch globals stay behind as ever: ary, dropped afterwards, and key, the last name.
    TextArray list;
    if (ScriptEngine* current = Engine()) {
        list = current->EvalTextList("var ary=Object.keys(" + OptionalDotPath(member) +
                                     "), key=ary[ary.length-1]; ary");
    }
    RunReleased("ary=null");
    // The names toJSONString and parseJSON, which every object inherits, never come back, not
    // even for an own member that bears one.
    names.clear();
    names.reserve(list.size());
    for (Text& name : list) {
        if (name != "toJSONString" && name != "parseJSON") names.push_back(std::move(name));
    }
    return static_cast<int>(names.size());
}

int JsonObject::GetType(const Text& member) const {
    const Text path = OptionalDotPath(member);
    if (RunBoolean(path + "==null")) return kJsonTypeNull;
    const Text type = RunText("typeof (" + path + ")");
    if (type == "string") return kJsonTypeString;
    if (type == "number") return kJsonTypeNumber;
    // An array is told by its class rather than by its JSON text, which a value nested too
    // deeply or holding itself does not have.
    if (type == "object") {
        return RunBoolean("Object.prototype.toString.call(" + path + ")=='[object Array]'")
                   ? kJsonTypeArray
                   : kJsonTypeObject;
    }
    return kJsonTypeOther;
}

void JsonObject::Clear() { Run(variableName + "={}"); }

bool JsonObject::Run(const Text& code) const {
    ScriptEngine* current = Engine();
    return current != nullptr && current->Eval(code);
}

Text JsonObject::RunText(const Text& code) const {
    ScriptEngine* current = Engine();
    return current != nullptr ? current->EvalText(code) : Text();
}

double JsonObject::RunNumber(const Text& code) const {
    ScriptEngine* current = Engine();
    return current != nullptr ? current->EvalNumber(code) : 0;
}

bool JsonObject::RunBoolean(const Text& code) const {
    ScriptEngine* current = Engine();
    return current != nullptr && current->EvalBoolean(code);
}

void JsonObject::RunReleased(const Text& code) const {
    if (ScriptEngine* current = Engine()) current->EvalReleased(code);
}

Text JsonObject::DotPath(const Text& member) const { return variableName + "." + member; }

Text JsonObject::BracketPath(const Text& member) const {
    return BeginsWithBracket(member) ? variableName + member : DotPath(member);
}

Text JsonObject::OptionalDotPath(const Text& member) const {
    return member.empty() ? variableName : DotPath(member);
}

Text JsonObject::OptionalBracketPath(const Text& member) const {
    return member.empty() ? variableName : BracketPath(member);
}

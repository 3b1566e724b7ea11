// One JSON value kept in a script engine as the global variable "da", read and written by
// composing short script texts that the engine evaluates.
//
// Member texts are joined into the script unchanged: a member is a path such as "a.b" or
// "list[2]", and a value text is placed between single quotes (or bare, with `raw`) without
// escaping. A member that begins with "[" follows the variable name directly in GetText,
// GetObject and Count; every other operation puts a dot before the member. A text that the
// engine rejects, or that fails or runs past the engine's limits, gives the empty result of the
// call's kind (empty text, 0 or false) and changes only what it changed before it stopped. A call
// that the system has no memory for throws std::bad_alloc (see ScriptEngine): a reply that could
// not be read for want of memory never reads as one that is no JSON or holds nothing.
//
// Copies share one engine until one of them runs Parse, which gives that one a fresh engine. The
// engine is made when a call first needs it: a new object and its copies read as one engine whose
// value is an empty object, and Parse on an object whose engine is still to be made makes the one
// it parses into, so that constructing and parsing costs one engine rather than two.
// An object and its copies are used on one thread; separate objects may run on separate threads.
#pragma once

#include <memory>

#include "json/script_engine.h"
#include "text/types.h"

// The type codes that JsonObject::GetType gives and JsonObject::Reset takes.
inline constexpr int kJsonTypeNull = 0;  // null or undefined, a missing member included
inline constexpr int kJsonTypeNumber = 2;
inline constexpr int kJsonTypeObject = 4;
inline constexpr int kJsonTypeArray = 5;
inline constexpr int kJsonTypeString = 6;
// Anything else (a boolean, a function), or a path that cannot be evaluated.
inline constexpr int kJsonTypeOther = -1;

class JsonObject {
public:
    // An object whose engine holds an empty object. The engine is made on first use.
    JsonObject();
    virtual ~JsonObject();
    // A copy holds a second handle to the same engine.
    JsonObject(const JsonObject& other);
    JsonObject& operator=(const JsonObject& other);

    // Replaces the engine by a fresh one holding an empty object; keeps the one it had (and
    // empties its value) when no engine can be created. An engine that no call has used and no
    // copy shares is fresh already and stays as it is.
    virtual void CreateEngine();
    // Loads `jsonText` into a fresh engine: read as strict JSON or, when it is no JSON but a
    // literal that runs no code (single quotes, bare member names and the like), evaluated.
    // Either way the value is nested at most 1,000 levels deep, so that it can be written back
    // as JSON. True when the value is neither null nor undefined. An object without an engine
    // is not given one and returns false.
    virtual bool Parse(const Text& jsonText);
    // Parse of a text that the object takes: it is released as soon as the engine holds it, so
    // that a large reply is not held once more while its value is built.
    bool ParseOwned(Text&& jsonText);
    // ParseOwned of a text in UTF-8 (read up to its first zero byte, a malformed sequence as
    // U+FFFD), without a detour through GBK: a reply's characters that GBK lacks are kept.
    bool ParseUtf8Owned(Text&& utf8Text);
    // ParseUtf8Owned into the engine that this object holds already, when it made one, no
    // copy shares it and memory running out has not broken it; otherwise into a fresh one, as
    // ParseUtf8Owned. For a reader of many
    // replies that only parses and reads them: one engine serves them all instead of one each.
    // Only the value of the earlier parse is replaced; what other calls did to the engine stays.
    bool ReparseUtf8Owned(Text&& utf8Text);
    // The JSON text of the whole value; empty when it is undefined (after Parse of an empty
    // text, or in the object that GetObject gives for a missing member).
    virtual Text ToJson() const;
    // Sets `member` to the string `value`, or with `isJson` to the value of the expression
    // `value` (an empty object for an empty value).
    virtual void SetText(const Text& member, const Text& value, bool isJson = false);
    // Sets `member` to the value of the expression `jsonText` (undefined for an empty text).
    virtual void SetJson(const Text& member, const Text& jsonText);
    virtual void SetNumber(const Text& member, double value);
    virtual double GetNumber(const Text& member) const;
    // The JSON text of `member`.
    virtual Text GetJson(const Text& member) const;
    // A string member unchanged (a zero character kept as a zero byte), a number in the "%.13g"
    // form, other values in the engine's text form; with `asJson`, the member's JSON text. Empty
    // for a missing or null member.
    virtual Text GetText(const Text& member, bool asJson = false) const;
    // GetText of `member` in UTF-8 rather than GBK: every character kept.
    Text GetUtf8Text(const Text& member) const;
    // A new object holding a copy of `member`, made through its JSON text; it shares nothing
    // with this one.
    virtual JsonObject GetObject(const Text& member) const;
    // The own members of an object or the elements present in an array, at `member` or of the
    // whole value.
    virtual int Count(const Text& member = Text()) const;
    // Appends `value` (quoted unless `raw`) to the array at `member` or the whole value, first
    // replacing whatever is there by an empty array when it is no array.
    virtual void Append(const Text& value, const Text& member = Text(), bool raw = false);
    // A new, independent object holding a copy of element `index` of `member` or of the value.
    virtual JsonObject GetElementObject(int index, const Text& member = Text()) const;
    // Element `index` of `member` or of the value as text; with `asJson`, its JSON text.
    virtual Text GetElementText(int index, const Text& member = Text(), bool asJson = false) const;
    // Sets element `index` of the value to `value`, quoted unless `raw`.
    virtual void SetElement(int index, const Text& value, bool raw = false);
    // Removes element `index` of the value, shifting the later ones down.
    virtual void RemoveElement(int index);
    virtual void RemoveMember(const Text& member);
    // Makes the value an empty object (kJsonTypeNull, kJsonTypeObject) or an empty array
    // (kJsonTypeArray); any other code changes nothing.
    virtual void Reset(int typeCode);
    // Replaces the whole value by `value`, quoted unless `raw`.
    virtual void SetValue(const Text& value, bool raw = false);
    // True when `member` holds neither null nor undefined.
    virtual bool HasMember(const Text& member) const;
    // True when `member` holds a value that reads as text: a string that is not empty, a
    // number or a boolean. Asked in one evaluation, without writing the value out.
    bool HasTextValue(const Text& member) const;
    // Replaces `names` by the own member names of `member` or of the value (the positions of
    // an array's present elements or of a string's characters), in enumeration order and each
    // whole, and returns their number. Takes time in proportion to the number of names.
    virtual int GetMemberNames(TextArray& names, const Text& member = Text()) const;
    // The type code of `member` or of the value (kJsonTypeNull for a missing member,
    // kJsonTypeOther for a path that cannot be evaluated).
    virtual int GetType(const Text& member = Text()) const;
    // Makes the value an empty object.
    virtual void Clear();

protected:
    // An object whose engines work under `limits` rather than the default ones.
    explicit JsonObject(const ScriptLimits& limits);

private:
    // The engine that an object and its copies share, made when a call first needs it.
    class SharedEngine;

    void Initialize();
    // Parse of the UTF-8 form of the text; `cutAtZero` when the text went on past a zero byte,
    // which the conversion to UTF-8 left out.
    bool ParseUtf8(Text utf8, bool cutAtZero);
    // Reads the UTF-8 text into the variable of `engine`, as ParseUtf8 describes.
    bool ReadUtf8(ScriptEngine& engine, Text& utf8, bool cutAtZero);
    // The UTF-8 text as the engine is to read it: cut at a zero byte (`cutAtZero` then says so),
    // a malformed sequence as U+FFFD.
    static Text ReadableUtf8(Text&& utf8Text, bool& cutAtZero);
    // The object's engine, made now when it is still to be made; null when none can be made.
    ScriptEngine* Engine() const;

    // Engine calls that yield the empty result of their kind when the object holds no engine.
    bool Run(const Text& code) const;
    Text RunText(const Text& code) const;
    double RunNumber(const Text& code) const;
    bool RunBoolean(const Text& code) const;
    void RunReleased(const Text& code) const;

    // variableName + "." + member.
    Text DotPath(const Text& member) const;
    // Like DotPath, without the dot when the member begins with "[".
    Text BracketPath(const Text& member) const;
    // variableName alone for an empty member, otherwise DotPath.
    Text OptionalDotPath(const Text& member) const;
    // variableName alone for an empty member, otherwise BracketPath.
    Text OptionalBracketPath(const Text& member) const;

    Text variableName;
    std::shared_ptr<SharedEngine> engine;
    ScriptLimits limits;
};

#include "json/json_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "json/heap_memory.h"

namespace {

// GBK bytes of the characters 中 and 文.
const Text kZhong = "\xD6\xD0";
const Text kWen = "\xCE\xC4";

// A reply with one member of every kind.
const Text kReply = "{\"str\":\"hello\",\"ck\":\"" + kZhong + kWen +
                    "\",\"third\":0.333333333333333,\"tenth\":0.1,\"hundred\":100,\"huge\":1e21,"
                    "\"tiny\":-2.5e-8,\"nothing\":null,\"yes\":true,\"list\":[1,\"two\",{\"x\":3}],"
                    "\"obj\":{\"a\":1,\"b\":\"B\"},\"empty\":{},\"quote\":\"it's\"}";

// An object that could create no engine.
class ObjectWithoutEngine : public JsonObject {
public:
    ObjectWithoutEngine() : JsonObject(ScriptLimits{std::chrono::milliseconds(1000), 1024}) {}
};

JsonObject Parsed(const Text& json) {
    JsonObject object;
    EXPECT_TRUE(object.Parse(json)) << json;
    return object;
}

TEST(JsonObject, NewObjectHoldsAnEmptyObject) {
    JsonObject object;
    EXPECT_EQ(object.ToJson(), "{}");
    EXPECT_EQ(object.GetText("str"), "");
    EXPECT_EQ(object.GetType("str"), kJsonTypeNull);
    EXPECT_EQ(object.GetType(), kJsonTypeObject);
    EXPECT_EQ(object.Count(), 0);
    TextArray names = {"stale"};
    EXPECT_EQ(object.GetMemberNames(names), 0);
    EXPECT_TRUE(names.empty());
}

TEST(JsonObject, ParseResults) {
    struct Case {
        const char* name;
        Text json;
        bool ok;
        Text toJson;
    };
    const Case cases[] = {
        {"object", "{\"a\":1}", true, "{\"a\":1}"},
        {"empty object", "{}", true, "{}"},
        {"number", "42", true, "42"},
        {"array", "[1,[2]]", true, "[1,[2]]"},
        {"string", "\"text\"", true, "\"text\""},
        {"null", "null", false, "null"},
        {"not an expression", "{\"a\":", false, "null"},
        // An empty text evaluates to undefined, which has no JSON text.
        {"empty", "", false, ""},
        {"white space only", " \r\n\t", false, ""},
        // Lenient object syntax still parses, as script.
        {"single quotes", "{'a':'x'}", true, "{\"a\":\"x\"}"},
        {"bare member names", "{a:1, b:[true]}", true, "{\"a\":1,\"b\":[true]}"},
        {"trailing comma", "{\"a\":1,}", true, "{\"a\":1}"},
        // The names of values parse wherever a number may stand, the top included.
        {"NaN", "NaN", true, "null"},
        {"Infinity", "Infinity", true, "null"},
        {"-Infinity", "-Infinity", true, "null"},
        {"NaN in an array", "[NaN,+Infinity]", true, "[null,null]"},
        {"undefined", " undefined ", false, ""},
        {"GBK in lenient syntax", "{'s':'\xD6\xD0'}", true, "{\"s\":\"\xD6\xD0\"}"},
        // The text is read up to a zero byte: what comes before it as JSON, never as script.
        {"JSON before a zero byte", Text("{\"a\":1}\0x", 9), true, "{\"a\":1}"},
        {"literal before a zero byte", Text("{a:1}\0x", 7), false, "null"},
        {"blank before a zero byte", Text(" \0x", 3), false, "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonObject object;
        EXPECT_EQ(object.Parse(c.json), c.ok);
        EXPECT_EQ(object.ToJson(), c.toJson);
        // A text handed over reads the same, and is released.
        JsonObject taker;
        Text handed = c.json;
        EXPECT_EQ(taker.ParseOwned(std::move(handed)), c.ok);
        EXPECT_EQ(taker.ToJson(), c.toJson);
        EXPECT_TRUE(handed.empty());  // NOLINT(bugprone-use-after-move): released on purpose
    }
}

TEST(JsonObject, FailedParseLeavesNull) {
    JsonObject object;
    object.SetText("str", "before");
    EXPECT_FALSE(object.Parse("no json at all"));
    EXPECT_EQ(object.GetText("str"), "");
    EXPECT_EQ(object.GetType("str"), kJsonTypeOther);
    EXPECT_EQ(object.GetType(), kJsonTypeNull);
    EXPECT_FALSE(object.HasMember("str"));
}

TEST(JsonObject, ParseStartsFromAFreshEngine) {
    JsonObject object;
    object.SetText("written", "x");
    object.SetJson("unused", "leftover = 1");
    EXPECT_TRUE(object.Parse("{\"a\":1}"));
    EXPECT_FALSE(object.HasMember("written"));
    EXPECT_EQ(object.ToJson(), "{\"a\":1}");
    object.SetValue("typeof leftover", true);
    EXPECT_EQ(object.ToJson(), "\"undefined\"");
}

// A reader of many replies keeps its engine: each reply replaces the value of the one before,
// and a copy that shares the engine keeps its own value.
TEST(JsonObject, ReparseReplacesTheValueInTheSameEngine) {
    JsonObject reader;
    struct Case {
        const char* reply;
        const char* str;
        const char* json;
        bool value;
    };
    const Case cases[] = {
        {"{\"str\":\"a\",\"ck\":1}", "a", "{\"str\":\"a\",\"ck\":1}", true},
        {"{\"str\":\"b\"}", "b", "{\"str\":\"b\"}", true},
        {"not json", "", "null", false},
        {"{str:'c'}", "c", "{\"str\":\"c\"}", true},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(reader.ReparseUtf8Owned(Text(c.reply)), c.value);
        EXPECT_EQ(reader.GetUtf8Text("str"), c.str);
        EXPECT_EQ(reader.ToJson(), c.json);
    }
    EXPECT_TRUE(reader.ReparseUtf8Owned(Text("{\"str\":\"kept\"}")));
    const JsonObject copy = reader;
    EXPECT_TRUE(reader.ReparseUtf8Owned(Text("{\"str\":\"new\"}")));
    EXPECT_EQ(reader.GetText("str"), "new");
    EXPECT_EQ(copy.GetText("str"), "kept");
}

TEST(JsonObject, ReadsOfAParsedReply) {
    const JsonObject object = Parsed(kReply);
    struct Case {
        const char* member;
        Text text;
        int type;
        bool has;
    };
    const Case cases[] = {
        {"str", "hello", kJsonTypeString, true},
        {"ck", kZhong + kWen, kJsonTypeString, true},
        {"quote", "it's", kJsonTypeString, true},
        {"third", "0.3333333333333", kJsonTypeNumber, true},
        {"tenth", "0.1", kJsonTypeNumber, true},
        {"hundred", "100", kJsonTypeNumber, true},
        {"huge", "1e+21", kJsonTypeNumber, true},
        {"tiny", "-2.5e-08", kJsonTypeNumber, true},
        {"nothing", "", kJsonTypeNull, false},
        {"missing", "", kJsonTypeNull, false},
        {"missing.child", "", kJsonTypeOther, false},
        {"yes", "true", kJsonTypeOther, true},
        {"list", "1,two,[object Object]", kJsonTypeArray, true},
        {"list[1]", "two", kJsonTypeString, true},
        {"list[2].x", "3", kJsonTypeNumber, true},
        {"obj", "[object Object]", kJsonTypeObject, true},
        {"obj.b", "B", kJsonTypeString, true},
        {"empty", "[object Object]", kJsonTypeObject, true},
        {"", "", kJsonTypeObject,
         false},  // the whole value, read as "da." by the dotted operations
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(object.GetText(c.member), c.text);
        EXPECT_EQ(object.GetType(c.member), c.type);
        EXPECT_EQ(object.HasMember(c.member), c.has);
    }
}

TEST(JsonObject, JsonAndNumberReads) {
    const JsonObject object = Parsed(kReply);
    EXPECT_EQ(object.GetText("obj", true), "{\"a\":1,\"b\":\"B\"}");
    EXPECT_EQ(object.GetText("str", true), "\"hello\"");
    EXPECT_EQ(object.GetText("missing", true), "");
    EXPECT_EQ(object.GetJson("list"), "[1,\"two\",{\"x\":3}]");
    EXPECT_EQ(object.GetJson("missing.child"), "");
    EXPECT_EQ(object.GetNumber("tenth"), 0.1);
    EXPECT_EQ(object.GetNumber("yes"), 1);
    EXPECT_EQ(object.GetNumber("str"), 0);
    EXPECT_EQ(object.GetNumber("missing"), 0);
    EXPECT_EQ(object.ToJson().substr(0, 16), "{\"str\":\"hello\",\"");
}

TEST(JsonObject, MembersBeginningWithABracket) {
    const JsonObject array = Parsed("[\"zero\",{\"k\":\"v\"},[1,2,3]]");
    EXPECT_EQ(array.GetText("[0]"), "zero");
    EXPECT_EQ(array.GetText("[1].k"), "v");
    EXPECT_EQ(array.GetText("[1]", true), "{\"k\":\"v\"}");
    EXPECT_EQ(array.Count("[2]"), 3);
    EXPECT_EQ(array.GetObject("[1]").GetText("k"), "v");
    // The other operations put a dot before every member, which the engine rejects here.
    EXPECT_EQ(array.GetType("[0]"), kJsonTypeOther);
    EXPECT_FALSE(array.HasMember("[0]"));
    EXPECT_EQ(array.GetJson("[0]"), "");
}

TEST(JsonObject, Counts) {
    const JsonObject object = Parsed(kReply);
    struct Case {
        const char* member;
        int count;
    };
    const Case cases[] = {
        {"obj", 2},     {"list", 3},          {"empty", 0}, {"list[2]", 1},
        {"", 13},       {"str", 5},  // the characters of a string
        {"missing", 0}, {"missing.child", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(object.Count(c.member), c.count);
    }
    EXPECT_EQ(Parsed("[]").Count(), 0);
    EXPECT_EQ(Parsed("[1,2,3]").Count(), 3);
}

TEST(JsonObject, MemberNames) {
    struct Case {
        const char* name;
        Text json;
        Text member;
        TextArray names;
    };
    const Case cases[] = {
        {"object", "{\"a\":1,\"b\":2}", "", {"a", "b"}},
        {"member object", "{\"o\":{\"x\":1,\"y\":{\"z\":2}}}", "o", {"x", "y"}},
        {"array", "[5,6]", "", {"0", "1"}},
        {"empty object", "{}", "", {}},
        {"GBK names", "{\"" + kZhong + "\":1,\"" + kWen + "\":2}", "", {kZhong, kWen}},
        // Names that merely contain the inherited ones stay whole.
        {"look-alike names",
         "{\"xparseJSON\":1,\"toJSONStringy\":2}",
         "",
         {"xparseJSON", "toJSONStringy"}},
        {"missing member", "{}", "missing.child", {}},
        {"array with a hole", "[1,,3]", "", {"0", "2"}},
        {"string member", "{\"s\":\"ab\"}", "s", {"0", "1"}},
        {"number member", "{\"n\":5}", "n", {}},
        {"name holding a comma", "{\"a,b\":1,\"c\":2}", "", {"a,b", "c"}},
        {"own member named like an inherited one", "{\"parseJSON\":1,\"a\":2}", "", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JsonObject object = Parsed(c.json);
        TextArray names = {"stale"};
        EXPECT_EQ(object.GetMemberNames(names, c.member), static_cast<int>(c.names.size()));
        EXPECT_EQ(names, c.names);
    }
}

// An object of `size` members m0, m1, ... holding 0, 1, ... as JSON text.
Text ManyMembers(int size) {
    Text json = "{";
    for (int i = 0; i < size; ++i) {
        if (i > 0) json += ",";
        json += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return json + "}";
}

// An object whose engine calls may each run for ten seconds: long enough for work in proportion
// to a few hundred thousand members even on a machine slowed down by a sanitizer, far too short
// for work in their square.
class ObjectWithLongBudget : public JsonObject {
public:
    ObjectWithLongBudget()
        : JsonObject(ScriptLimits{std::chrono::seconds(10), ScriptLimits().memoryCap}) {}
};

// The names of a large object come back whole rather than as nothing: listing them takes time in
// proportion to their number, where adding each name to a text took time in its square.
TEST(JsonObject, MemberNamesOfLargeObjects) {
    const int size = 300000;
    ObjectWithLongBudget object;
    ASSERT_TRUE(object.Parse(ManyMembers(size)));
    TextArray names;
    ASSERT_EQ(object.GetMemberNames(names), size);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(size));
    for (int i = 0; i < size; i += size / 10) EXPECT_EQ(names[i], "m" + std::to_string(i));
    EXPECT_EQ(names.back(), "m" + std::to_string(size - 1));
    EXPECT_EQ(object.Count(), size);

    // The scratch globals stay behind: the list dropped, the last name listed.
    object.SetValue("ary", true);
    EXPECT_EQ(object.ToJson(), "null");
    object.SetValue("key", true);
    EXPECT_EQ(object.ToJson(), "\"m" + std::to_string(size - 1) + "\"");
}

TEST(JsonObject, WholeValueTypes) {
    struct Case {
        Text json;
        int type;
    };
    const Case cases[] = {
        {"{}", kJsonTypeObject},      {"[]", kJsonTypeArray},   {"\"s\"", kJsonTypeString},
        {"1.5", kJsonTypeNumber},     {"true", kJsonTypeOther}, {"null", kJsonTypeNull},
        {"undefined", kJsonTypeNull}, {"NaN", kJsonTypeNumber}, {"Infinity", kJsonTypeNumber},
        {"-NaN", kJsonTypeNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        JsonObject object;
        object.Parse(c.json);
        EXPECT_EQ(object.GetType(), c.type);
    }
}

// `depth` containers nested in one another: arrays holding one array each, or objects whose
// member a holds the next, in JSON or in the lenient syntax; the innermost holds the number 1.
Text Nested(int depth, bool arrays, bool lenient = false) {
    const Text open = arrays ? "[" : (lenient ? "{a:" : "{\"a\":");
    const Text close = arrays ? (lenient ? ",]" : "]") : (lenient ? ",}" : "}");
    Text text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// The engine reads and writes JSON up to 1,000 levels deep, while its script compiler takes
// literals of 2,500 levels. A reply is taken only as deep as it can be written back, and the
// type of a value does not depend on writing it.
TEST(JsonObject, DeeplyNestedValues) {
    struct Case {
        const char* name;
        Text json;
        bool ok;
        int type;  // of the whole value after a successful Parse
    };
    const Case cases[] = {
        {"arrays 1000 deep", Nested(1000, true), true, kJsonTypeArray},
        {"objects 1000 deep", Nested(1000, false), true, kJsonTypeObject},
        {"lenient arrays 1000 deep", Nested(1000, true, true), true, kJsonTypeArray},
        {"lenient objects 1000 deep", Nested(1000, false, true), true, kJsonTypeObject},
        {"arrays 1001 deep", Nested(1001, true), false, kJsonTypeNull},
        {"objects 1001 deep", Nested(1001, false), false, kJsonTypeNull},
        {"lenient arrays 2000 deep", Nested(2000, true, true), false, kJsonTypeNull},
        {"arrays 2490 deep", Nested(2490, true), false, kJsonTypeNull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonObject object;
        EXPECT_EQ(object.Parse(c.json), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(object.GetType(), c.type);
        const Text json = object.ToJson();
        EXPECT_EQ(json.size(), Nested(1000, c.type == kJsonTypeArray).size());
        EXPECT_TRUE(json == Nested(1000, c.type == kJsonTypeArray));
    }

    // Values that are written deeper than JSON goes keep their type.
    JsonObject object;
    object.SetJson("deep", Nested(1500, true));
    EXPECT_EQ(object.GetType("deep"), kJsonTypeArray);
    EXPECT_EQ(object.GetType("deep[0][0]"), kJsonTypeArray);
    EXPECT_EQ(object.Count("deep"), 1);
    object.SetJson("cycle", "[]");
    object.Append("da.cycle", "cycle", true);  // an array that holds itself
    EXPECT_EQ(object.GetType("cycle"), kJsonTypeArray);
}

TEST(JsonObject, Writes) {
    struct Case {
        const char* name;
        Text start;  // parsed first
        std::function<void(JsonObject&)> write;
        Text json;  // the whole value afterwards
    };
    const Case cases[] = {
        {"SetText", "{}", [](JsonObject& o) { o.SetText("m", "v"); }, "{\"m\":\"v\"}"},
        {"SetText GBK", "{}", [](JsonObject& o) { o.SetText("m", kZhong); },
         "{\"m\":\"" + kZhong + "\"}"},
        {"SetText quote", "{\"m\":1}", [](JsonObject& o) { o.SetText("m", "it's"); }, "{\"m\":1}"},
        {"SetText as JSON", "{}", [](JsonObject& o) { o.SetText("m", "[1,{\"a\":2}]", true); },
         "{\"m\":[1,{\"a\":2}]}"},
        {"SetText empty JSON", "{}", [](JsonObject& o) { o.SetText("m", "", true); }, "{\"m\":{}}"},
        {"SetText nested", "{\"o\":{}}", [](JsonObject& o) { o.SetText("o.p", "q"); },
         "{\"o\":{\"p\":\"q\"}}"},
        {"SetText under missing parent", "{}", [](JsonObject& o) { o.SetText("x.y", "q"); }, "{}"},
        {"SetJson", "{}", [](JsonObject& o) { o.SetJson("m", "{\"a\":[true]}"); },
         "{\"m\":{\"a\":[true]}}"},
        {"SetJson empty", "{\"m\":1}", [](JsonObject& o) { o.SetJson("m", ""); }, "{}"},
        {"SetNumber", "{}", [](JsonObject& o) { o.SetNumber("m", 1.0 / 3); },
         "{\"m\":0.3333333333333}"},
        {"SetNumber large", "{}", [](JsonObject& o) { o.SetNumber("m", -1.5e300); },
         "{\"m\":-1.5e+300}"},
        {"Append to object value", "{\"a\":1}", [](JsonObject& o) { o.Append("x"); }, "[\"x\"]"},
        {"Append to array value", "[1]", [](JsonObject& o) { o.Append("2", "", true); }, "[1,2]"},
        {"Append to member array", "{\"l\":[\"a\"]}", [](JsonObject& o) { o.Append("b", "l"); },
         "{\"l\":[\"a\",\"b\"]}"},
        {"Append to non-array member", "{\"l\":{\"k\":1}}",
         [](JsonObject& o) { o.Append("{\"n\":1}", "l", true); }, "{\"l\":[{\"n\":1}]}"},
        {"Append to missing member", "{}", [](JsonObject& o) { o.Append("v", "l"); },
         "{\"l\":[\"v\"]}"},
        {"SetElement", "[1,2]", [](JsonObject& o) { o.SetElement(1, "b"); }, "[1,\"b\"]"},
        {"SetElement past the end", "[]", [](JsonObject& o) { o.SetElement(2, "null", true); },
         "[null,null,null]"},
        {"RemoveElement", "[1,2,3]", [](JsonObject& o) { o.RemoveElement(1); }, "[1,3]"},
        {"RemoveElement missing", "[1]", [](JsonObject& o) { o.RemoveElement(5); }, "[1]"},
        {"RemoveMember", "{\"a\":1,\"b\":2}", [](JsonObject& o) { o.RemoveMember("a"); },
         "{\"b\":2}"},
        {"Reset 0", "[1]", [](JsonObject& o) { o.Reset(kJsonTypeNull); }, "{}"},
        {"Reset 4", "[1]", [](JsonObject& o) { o.Reset(kJsonTypeObject); }, "{}"},
        {"Reset 5", "{\"a\":1}", [](JsonObject& o) { o.Reset(kJsonTypeArray); }, "[]"},
        {"Reset 6", "{\"a\":1}", [](JsonObject& o) { o.Reset(kJsonTypeString); }, "{\"a\":1}"},
        {"Reset -1", "{\"a\":1}", [](JsonObject& o) { o.Reset(kJsonTypeOther); }, "{\"a\":1}"},
        {"SetValue", "{}", [](JsonObject& o) { o.SetValue("abc"); }, "\"abc\""},
        {"SetValue raw", "{}", [](JsonObject& o) { o.SetValue("[1,{}]", true); }, "[1,{}]"},
        {"SetValue quote", "{\"a\":1}", [](JsonObject& o) { o.SetValue("'"); }, "{\"a\":1}"},
        {"Clear", "{\"a\":[1]}", [](JsonObject& o) { o.Clear(); }, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonObject object = Parsed(c.start);
        c.write(object);
        EXPECT_EQ(object.ToJson(), c.json);
    }
}

TEST(JsonObject, SetJsonEmptyMakesMemberUndefined) {
    JsonObject object;
    object.SetText("m", "", true);
    EXPECT_TRUE(object.HasMember("m"));
    EXPECT_EQ(object.GetType("m"), kJsonTypeObject);
    object.SetJson("m", "");
    EXPECT_FALSE(object.HasMember("m"));
    EXPECT_EQ(object.GetType("m"), kJsonTypeNull);
}

TEST(JsonObject, Elements) {
    const JsonObject object = Parsed("{\"l\":[\"a\",{\"k\":[7]},2.5],\"top\":1}");
    EXPECT_EQ(object.GetElementText(0, "l"), "a");
    EXPECT_EQ(object.GetElementText(2, "l"), "2.5");
    EXPECT_EQ(object.GetElementText(1, "l", true), "{\"k\":[7]}");
    EXPECT_EQ(object.GetElementText(9, "l"), "");
    EXPECT_EQ(object.GetElementText(-1, "l"), "");
    EXPECT_EQ(object.GetElementText(0), "");  // the whole value is no array

    const JsonObject element = object.GetElementObject(1, "l");
    EXPECT_EQ(element.ToJson(), "{\"k\":[7]}");
    EXPECT_EQ(element.Count("k"), 1);
    EXPECT_EQ(Parsed("[[1,2]]").GetElementObject(0).ToJson(), "[1,2]");
}

TEST(JsonObject, GetObjectIsIndependent) {
    JsonObject source = Parsed("{\"o\":{\"a\":1,\"f\":null},\"s\":\"x\"}");
    JsonObject part = source.GetObject("o");
    EXPECT_EQ(part.ToJson(), "{\"a\":1,\"f\":null}");
    part.SetText("a", "changed");
    source.SetText("o.b", "added");
    EXPECT_EQ(source.GetText("o.a"), "1");
    EXPECT_FALSE(part.HasMember("b"));

    EXPECT_EQ(source.GetObject("s").ToJson(), "\"x\"");
    // A missing member gives an object that holds no value, undefined, whose JSON text is empty.
    JsonObject missing = source.GetObject("missing");
    EXPECT_EQ(missing.ToJson(), "");
    EXPECT_EQ(missing.GetType(), kJsonTypeNull);
    EXPECT_EQ(source.GetElementObject(3, "o").ToJson(), "");
    // Functions do not survive the trip through JSON text.
    source.SetJson("o.f", "(function () { return 1 })");
    EXPECT_EQ(source.GetObject("o").ToJson(), "{\"a\":1,\"b\":\"added\"}");
}

TEST(JsonObject, CopiesShareTheEngineUntilParse) {
    JsonObject original = Parsed("{\"a\":\"1\"}");
    JsonObject copy(original);
    copy.SetText("b", "from copy");
    EXPECT_EQ(original.GetText("b"), "from copy");
    original.SetText("c", "from original");
    EXPECT_EQ(copy.GetText("c"), "from original");

    JsonObject assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetText("b"), "from copy");

    EXPECT_TRUE(copy.Parse("{\"fresh\":true}"));
    EXPECT_EQ(original.GetText("b"), "from copy");
    EXPECT_FALSE(original.HasMember("fresh"));
    copy.SetText("d", "only copy");
    EXPECT_FALSE(original.HasMember("d"));
    EXPECT_EQ(assigned.GetText("c"), "from original");  // still shares with the original

    // The engine lives as long as any handle does.
    JsonObject survivor = [] {
        JsonObject temporary = Parsed("{\"kept\":\"yes\"}");
        return JsonObject(temporary);
    }();
    EXPECT_EQ(survivor.GetText("kept"), "yes");
}

// An object makes its engine when a call first needs it, and Parse on an object that has not
// used its engine yet parses into that one: constructing and parsing costs one engine.
TEST(JsonObject, EnginesAreMadeWhenFirstNeeded) {
    Parsed("{}");  // the engine script's one-off preparation is done
    struct Case {
        const char* name;
        std::function<void()> run;
        std::uint64_t engines;
    };
    const Case cases[] = {
        {"construction", [] { JsonObject object; }, 0},
        {"copies of a new object",
         [] {
             JsonObject object;
             // A copy that is only read is what this case measures.
             JsonObject copy(object);  // NOLINT(performance-unnecessary-copy-initialization)
             JsonObject assigned;
             assigned = copy;
         },
         0},
        {"construction and Parse",
         [] {
             JsonObject object;
             EXPECT_TRUE(object.Parse("{\"str\":\"x\"}"));
             EXPECT_EQ(object.GetText("str"), "x");
         },
         1},
        {"a read of a new object",
         [] {
             JsonObject object;
             EXPECT_EQ(object.ToJson(), "{}");
         },
         1},
        {"Parse after a read",
         [] {
             JsonObject object;
             object.GetType();
             object.Parse("{}");
         },
         2},
        {"each Parse", [] { Parsed("{}").Parse("[]"); }, 2},
        {"CreateEngine on a new object, then Parse",
         [] {
             JsonObject object;
             object.CreateEngine();
             EXPECT_TRUE(object.Parse("{\"a\":1}"));
         },
         1},
        {"CreateEngine after a read",
         [] {
             JsonObject object;
             object.SetText("a", "x");
             object.CreateEngine();
             EXPECT_EQ(object.ToJson(), "{}");
         },
         2},
        {"Parse in a copy of a new object",
         [] {
             JsonObject object;
             JsonObject copy(object);
             EXPECT_TRUE(copy.Parse("{\"a\":1}"));
         },
         1},
        {"GetObject", [] { EXPECT_EQ(Parsed("{\"o\":[1]}").GetObject("o").ToJson(), "[1]"); }, 2},
        {"GetElementObject", [] { Parsed("[[1]]").GetElementObject(0).Count(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = ScriptEngine::CreatedCount();
        c.run();
        EXPECT_EQ(ScriptEngine::CreatedCount() - before, c.engines);
    }
}

// Copies of an object that has not made its engine yet share the one it makes, as any copies do,
// and one that parses parts from the others.
TEST(JsonObject, CopiesOfANewObjectShareItsEngine) {
    JsonObject original;
    JsonObject copy(original);
    JsonObject parsed(original);
    copy.SetText("a", "from copy");
    EXPECT_EQ(original.GetText("a"), "from copy");
    EXPECT_TRUE(parsed.Parse("{\"p\":1}"));
    EXPECT_EQ(parsed.ToJson(), "{\"p\":1}");
    EXPECT_EQ(original.ToJson(), "{\"a\":\"from copy\"}");
    original.SetText("b", "from original");
    EXPECT_EQ(copy.GetText("b"), "from original");
    EXPECT_FALSE(parsed.HasMember("b"));

    // Each side of a copy that was never used gets its own fresh engine from CreateEngine and
    // Parse alike.
    JsonObject first;
    JsonObject second(first);
    first.CreateEngine();
    first.SetText("only", "first");
    EXPECT_FALSE(second.HasMember("only"));
    JsonObject third;
    JsonObject fourth(third);
    EXPECT_TRUE(third.Parse("{\"t\":3}"));
    EXPECT_EQ(fourth.ToJson(), "{}");
}

TEST(JsonObject, CreateEngineStartsOverWithAnEmptyObject) {
    JsonObject object = Parsed("{\"a\":1}");
    JsonObject copy(object);
    object.CreateEngine();
    EXPECT_EQ(object.ToJson(), "{}");
    EXPECT_EQ(copy.ToJson(), "{\"a\":1}");
}

TEST(JsonObject, WithoutAnEngineEveryCallIsEmpty) {
    ObjectWithoutEngine object;
    EXPECT_FALSE(object.Parse("{\"str\":\"x\"}"));
    EXPECT_EQ(object.ToJson(), "");
    EXPECT_EQ(object.GetText("str"), "");
    EXPECT_EQ(object.GetText("str", true), "");
    EXPECT_EQ(object.GetType(), kJsonTypeOther);
    EXPECT_EQ(object.Count(), 0);
    EXPECT_FALSE(object.HasMember("str"));
    TextArray names = {"stale"};
    EXPECT_EQ(object.GetMemberNames(names), 0);
    EXPECT_TRUE(names.empty());
    object.SetText("str", "x");
    object.Append("x");
    object.Clear();
    object.CreateEngine();
    EXPECT_EQ(object.GetText("str"), "");
    EXPECT_EQ(object.GetObject("str").ToJson(), "");
    JsonObject copy(object);
    EXPECT_FALSE(copy.Parse("{}"));
}

// Replies that are broken, hostile or huge: each call returns with the empty result or a false
// Parse, and the object reads the next good reply as usual.
TEST(JsonObject, BadReplies) {
    struct Case {
        const char* name;
        Text json;
        bool ok;
        Text str;  // GetText("str") afterwards
    };
    const std::vector<Case> cases = {
        {"invalid JSON", "{\"str\":\"x\"", false, ""},
        {"nested brackets", std::string(100000, '[') + std::string(100000, ']'), false, ""},
        {"unclosed brackets", std::string(100000, '['), false, ""},
        // A zero character is kept in the text, which goes on after it.
        {"zero escape", "{\"str\":\"a\\u0000b\"}", true, Text("a\0b", 3)},
        {"zero escape among GBK characters", "{\"str\":\"\\u4e2d\\u0000\\u6587\"}", true,
         Text("\xD6\xD0\0\xCE\xC4", 5)},
        {"raw NUL", Text("{\"str\":\"a\0b\"}", 13), false, ""},
        {"line separator", "{\"str\":\"a\\u2028b\"}", true, "a?b"},
        {"line separator in lenient syntax", "{str:'a\\u2028b'}", true, "a?b"},
        // A lead byte whose trail byte is no GBK trail byte reads as one unknown character.
        {"malformed GBK", "{\"str\":\"a\x81\x7Fz\"}", true, "a?\x7Fz"},
        {"lone surrogate", "{\"str\":\"a\\udc00b\"}", true, "a?b"},
        // Text that is no JSON is evaluated only when it is a literal that runs no code.
        {"lenient literal", "{str:'lenient', n:-1.5e3, h:0x1F, list:[1,,2,], 'q':\"d\",}", true,
         "lenient"},
        {"endless loop", "while(1){}", false, ""},
        {"string holding an endless loop", "'while(1){}'", false, ""},
        {"endless loop in a member", "{str:(function(){while(1){}})()}", false, ""},
        {"endless allocation", "'var a=[];while(1)a.push(a.length)'", false, ""},
        {"call in a member", "{\"str\":String('ran')}", false, ""},
        {"long native loop in a member", "{str:Array(4294967295).join('')}", false, ""},
    };
    JsonObject object;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(object.Parse(c.json), c.ok);
        EXPECT_EQ(object.GetText("str"), c.str);
        EXPECT_TRUE(object.Parse("{\"str\":\"good\"}"));
        EXPECT_EQ(object.GetText("str"), "good");
    }
}

// What the reads of a value give, those that convert no value first: its count and member
// names, one member's text and count; then the whole value as JSON, its type, and the JSON and
// copy of the member.
TextArray ReadEverything(const JsonObject& object, const Text& member) {
    TextArray reads = {std::to_string(object.Count()), std::to_string(object.Count(member)),
                       object.GetText(member)};
    TextArray names;
    object.GetMemberNames(names);
    reads.insert(reads.end(), names.begin(), names.end());
    reads.push_back(object.ToJson());
    reads.push_back(std::to_string(object.GetType()));
    reads.push_back(object.GetText(member, true));
    reads.push_back(object.GetObject(member).ToJson());
    reads.push_back(object.ToJson());
    return reads;
}

// Replies found by a random search over literal syntax mixed with global names, member names
// that are code, and property chains after numbers. Evaluated as script, each would put a
// function or the global object into the value, which a later stringify or conversion calls:
// every read would then run the member's name as code. Each must either fail to parse or give a
// value that its reads leave as it is.
TEST(JsonObject, RepliesRunNoCodeWhenRead) {
    struct Case {
        const char* name;
        Text json;
        Text member;  // read on its own, with a bracket path
    };
    const Case cases[] = {
        {"toJSON evaluating a member name", "{\"da.x=1\":{toJSON:eval}}", "['da.x=1']"},
        {"toJSON evaluating an endless loop", "{\"for(;;);\":{toJSON:eval}}", "['for(;;);']"},
        {"toJSON replacing stringify", "{\"JSON.stringify=function(){return '1'}\":{toJSON:eval}}",
         "[0]"},
        {"toJSON replacing the key listing",
         "{\"Object.keys=function(){return [1,2,3]}\":{toJSON:eval},a:[1]}", "['a']"},
        {"toJSON erasing the value", "{a:'x',\"da=null\":{toJSON:eval}}", "['a']"},
        {"toJSON counting up", "{a:1,\"da.a++\":{toJSON:eval}}", "['a']"},
        {"toJSON growing the array", "[{\"da.push(1)\":{toJSON:eval}}]", "[0]"},
        {"toJSON deep inside", "{o:{p:[{\"da.o.p.pop()\":{toJSON:eval}},2]}}", "['o']"},
        {"the global object", "[this]", "[0]"},
        {"the global object by name", "{b:globalThis,c:'s'}", "['c']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonObject object;
        if (!object.Parse(c.json)) continue;
        const TextArray first = ReadEverything(object, c.member);
        EXPECT_NE(first.back(), "");  // the whole value as JSON
        EXPECT_EQ(ReadEverything(object, c.member), first);
    }
}

TEST(JsonObject, HostileValueTextsInWrites) {
    JsonObject object = Parsed("{\"m\":\"old\"}");
    object.SetText("m", "';while(1){}'");  // assigns '' and then loops until stopped
    EXPECT_EQ(object.GetText("m"), "");
    object.SetJson("n", "'while(1){}'");
    EXPECT_FALSE(object.HasMember("n"));
    object.SetText("m", "fine");
    EXPECT_EQ(object.GetText("m"), "fine");
}

TEST(JsonObject, LargeReply) {
    // 50 MB of text: plain ASCII with GBK characters spread through it.
    Text large;
    large.reserve(50u << 20);
    while (large.size() < (50u << 20)) large += "abcdefgh" + kZhong + kWen;
    const Text reply = "{\"ck\":\"" + kWen + "\",\"str\":\"" + large + "\"}";
    JsonObject object;
    ASSERT_TRUE(object.Parse(reply));
    EXPECT_EQ(object.GetText("ck"), kWen);
    const Text str = object.GetText("str");
    EXPECT_EQ(str.size(), large.size());
    EXPECT_TRUE(str == large);
}

// A reply read while the system refuses memory (every request from the n-th on, for each n until
// the read needs no refusal) is read right or throws std::bad_alloc: it never reads as no JSON or
// as holding nothing, which would fail the file for the service's fault. Afterwards the object
// reads the next reply as usual, also into the engine it holds when memory running out broke it.
TEST(JsonObject, AReplyReadWhileMemoryRunsOutIsReadRightOrThrows) {
    const Text reply = "{\"str\":\"\u6587" + Text(5000, 'a') + "\",\"ck\":\"5%\"}";
    const Text str = "\xE6\x96\x87" + Text(5000, 'a');
    struct Case {
        const char* name;
        bool (JsonObject::*parse)(Text&&);
    };
    const Case cases[] = {
        {"into a fresh engine", &JsonObject::ParseUtf8Owned},
        {"into the engine held, as a batch worker reads", &JsonObject::ReparseUtf8Owned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonObject object = Parsed("{}");
        for (std::size_t granted = 0;; ++granted) {
            SCOPED_TRACE("requests granted: " + std::to_string(granted));
            bool refused = false;
            {
                SystemMemoryShortage shortage(granted);
                try {
                    EXPECT_TRUE((object.*c.parse)(Text(reply)));
                    EXPECT_EQ(object.GetUtf8Text("str"), str);
                    EXPECT_EQ(object.GetText("ck"), "5%");
                } catch (const std::bad_alloc&) {
                    EXPECT_TRUE(shortage.Refused());
                }
                refused = shortage.Refused();
            }
            EXPECT_TRUE((object.*c.parse)("{\"str\":\"after\"}"));
            EXPECT_EQ(object.GetText("str"), "after");
            if (!refused) break;
        }
    }
}

// Every worker owns its object, as each batch worker does; one worker is fed a runaway reply
// while the others keep parsing.
TEST(JsonObject, ObjectsOnManyThreads) {
    const int threads = 6;
    const int rounds = 20;
    std::vector<int> good(threads, 0);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &good] {
            JsonObject object;
            for (int i = 0; i < rounds; ++i) {
                const Text expected =
                    "worker " + std::to_string(t) + " round " + std::to_string(i) + " " + kZhong;
                if (t == 0 && i == 0) object.Parse("'while(1){}'");
                if (object.Parse("{\"str\":\"" + expected + "\",\"n\":[" + std::to_string(i) +
                                 "]}") &&
                    object.GetText("str") == expected && object.Count("n") == 1) {
                    ++good[t];
                }
                JsonObject copy(object);
                copy.SetNumber("n[0]", t);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(good[t], rounds) << "worker " << t;
}

// A value that reads as text: a string that is not empty, a number or a boolean.
TEST(JsonObject, HasTextValueTellsValuesThatReadAsText) {
    struct Case {
        const char* json;
        bool text;
    };
    const std::vector<Case> cases = {
        {R"({"str":"x"})", true},  {R"({"str":""})", false},    {R"({"str":0})", true},
        {R"({"str":-1.5})", true}, {R"({"str":false})", true},  {R"({"str":null})", false},
        {R"({"str":[]})", false},  {R"({"str":["x"]})", false}, {R"({"str":{}})", false},
        {R"({"ck":"x"})", false},
    };
    for (const Case& c : cases) {
        JsonObject object;
        ASSERT_TRUE(object.Parse(c.json)) << c.json;
        EXPECT_EQ(object.HasTextValue("str"), c.text) << c.json;
    }
}

}  // namespace

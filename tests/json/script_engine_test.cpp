#include "json/script_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/engine_script.h"
#include "json/heap_memory.h"

namespace {

using std::chrono::milliseconds;

// GBK bytes of the characters 中 and 文.
const Text kZhong = "\xD6\xD0";
const Text kWen = "\xCE\xC4";

std::unique_ptr<ScriptEngine> NewEngine(const ScriptLimits& limits = ScriptLimits()) {
    auto engine = ScriptEngine::Create(limits);
    EXPECT_NE(engine, nullptr);
    return engine;
}

TEST(ScriptEngine, ResultKinds) {
    struct Case {
        const char* name;
        Text code;
        Text text;
        double number;
        bool boolean;
    };
    const Case cases[] = {
        {"string", "'abc'", "abc", 0, false},
        {"empty string", "''", "", 0, false},
        {"numeric string", "' 12.5 '", " 12.5 ", 12.5, false},
        {"integer", "100", "100", 100, true},
        {"fraction", "1/4", "0.25", 0.25, true},
        {"zero", "0", "0", 0, false},
        {"NaN number", "0/0", "NaN", std::nan(""), false},
        {"true", "1 < 2", "true", 1, true},
        {"false", "1 > 2", "false", 0, false},
        {"null", "null", "", 0, false},
        {"undefined", "void 0", "", 0, false},
        {"object", "({a:1})", "[object Object]", 0, false},
        {"array", "[1,'x']", "1,x", 0, false},
        {"function", "(function f(){})", "function f() { [ecmascript code] }", 0, false},
        {"syntax error", "1 +", "", 0, false},
        {"throws", "throw 'x'", "", 0, false},
        {"reference error", "noSuchName.member", "", 0, false},
        {"throwing toString", "({toString:function(){throw 1}})", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = NewEngine();
        EXPECT_EQ(engine->EvalText(c.code), c.text);
        const double number = engine->EvalNumber(c.code);
        if (std::isnan(c.number)) {
            EXPECT_TRUE(std::isnan(number));
        } else {
            EXPECT_EQ(number, c.number);
        }
        EXPECT_EQ(engine->EvalBoolean(c.code), c.boolean);
    }
}

TEST(ScriptEngine, EvalRunsAsGlobalEvalCode) {
    auto engine = NewEngine();
    // Declarations stay in the global scope for later calls.
    EXPECT_TRUE(engine->Eval("var x = 2; function twice(n) { return 2 * n }"));
    EXPECT_EQ(engine->EvalNumber("twice(x)"), 4);
    EXPECT_EQ(engine->EvalText("typeof this.x"), "number");

    // The value is the completion value of the last statement that ran.
    struct Case {
        const char* name;
        Text code;
        Text expected;
    };
    const Case cases[] = {
        {"statement list", "var a = 1; a + 1; a + 2", "3"},
        {"for-in loop", "var s=''; for (var k in {p:1, q:2}) {s=s+ k+','; }", "p,q,"},
        {"empty for-in loop", "var s=''; for (var k in {}) {s=s+ k+','; }", ""},
        {"if statement", "if (x == 2) { 'yes' } else { 'no' }", "yes"},
        {"var declaration alone", "var y = 5", ""},
        {"assignment", "x = 'assigned'", "assigned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine->EvalText(c.code), c.expected);
    }
    EXPECT_EQ(engine->EvalText("y"), "5");

    EXPECT_FALSE(engine->Eval("this is no script"));
    EXPECT_FALSE(engine->Eval("throw new Error('x')"));
    EXPECT_EQ(engine->EvalText("x"), "assigned");
}

TEST(ScriptEngine, TextListsOfArrays) {
    struct Case {
        const char* name;
        Text code;
        TextArray texts;
    };
    const Case cases[] = {
        {"mixed elements",
         "['a', 1.5, null, undefined, true, {}, [2,3]]",
         {"a", "1.5", "", "", "true", "[object Object]", "2,3"}},
        {"empty array", "[]", {}},
        {"holes", "[1,,3,]", {"1", "", "3"}},
        {"GBK and beyond",
         "['" + kZhong + "', 'a\\u0E01', '\\ud83d\\ude00', 'x\\u0000y']",
         {kZhong, "a?", "?", Text("x\0y", 3)}},
        {"string", "'abc'", {}},
        {"object", "({0:'a', length:1})", {}},
        {"null", "null", {}},
        {"syntax error", "[1,", {}},
        {"throwing element", "['a', {toString:function(){throw 1}}]", {}},
    };
    auto engine = NewEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine->EvalTextList(c.code), c.texts);
    }
    // Declarations stay, as with every Eval call.
    EXPECT_EQ(engine->EvalTextList("var list = Object.keys({p:1, q:2}); list"),
              TextArray({"p", "q"}));
    EXPECT_EQ(engine->EvalText("list.length"), "2");
}

TEST(ScriptEngine, AddCodeDeclaresGlobals) {
    auto engine = NewEngine();
    EXPECT_TRUE(engine->AddCode("var total = 3; function add(n) { total += n; return total }"));
    EXPECT_EQ(engine->EvalNumber("add(4)"), 7);
    EXPECT_FALSE(engine->AddCode("var broken = ;"));
    EXPECT_FALSE(engine->AddCode("total = 10; throw 1"));
    EXPECT_EQ(engine->EvalNumber("total"), 10);  // what ran before the throw stays
}

TEST(ScriptEngine, EnginesShareNothing) {
    auto first = NewEngine();
    auto second = NewEngine();
    first->Eval("var shared = 'first'");
    EXPECT_EQ(second->EvalText("typeof shared"), "undefined");
}

TEST(ScriptEngine, TextsCrossAsGbk) {
    auto engine = NewEngine();
    struct Case {
        const char* name;
        Text code;
        Text expected;
    };
    const Case cases[] = {
        {"GBK literal", "'" + kZhong + kWen + "'", kZhong + kWen},
        // Two characters inside the engine, not four bytes.
        {"GBK length", "'" + kZhong + kWen + "'.length", "2"},
        {"escape of a GBK character", "'\\u4e2d'", kZhong},
        // A character that GBK lacks comes back as one "?", also beyond U+FFFF.
        {"missing from GBK", "'a\\u0E01b'", "a?b"},
        {"beyond U+FFFF", "'a\\ud83d\\ude00b'", "a?b"},
        {"lone surrogate", "'a\\ud800b'", "a?b"},
        // A zero character is a zero byte of the text, which goes on after it.
        {"zero inside", "'a\\u0000b'", Text("a\0b", 3)},
        {"zero between GBK characters", "'\\u4e2d\\u0000\\u6587\\u0000'",
         kZhong + Text(1, '\0') + kWen + Text(1, '\0')},
        {"zero beside a character beyond U+FFFF", "'\\u0000\\ud83d\\ude00'", Text("\0?", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine->EvalText(c.code), c.expected);
    }
    // Code is read up to its first NUL as well.
    EXPECT_EQ(engine->EvalText(Text("'ab'\0 + 'cd'", 12)), "ab");
}

// Runaway scripts stop at the time budget as an error; the next call gets a budget of its own.
TEST(ScriptEngine, TimeBudgetStopsRunawayScript) {
    const ScriptLimits limits{milliseconds(100), ScriptLimits().memoryCap};
    struct Case {
        const char* name;
        bool (*run)(ScriptEngine&);
    };
    const Case cases[] = {
        {"endless loop", [](ScriptEngine& e) { return e.Eval("while(1){}"); }},
        {"loop that catches the error",
         [](ScriptEngine& e) { return e.Eval("while(1){try{while(1){}}catch(x){}}"); }},
        {"endless loop in a finally",
         [](ScriptEngine& e) { return e.Eval("try { while(1){} } finally { while(1){} }"); }},
        {"endless toString of a text result",
         [](ScriptEngine& e) {
             return !e.EvalText("({toString:function(){while(1){}}})").empty();
         }},
        {"endless toString of a list element",
         [](ScriptEngine& e) {
             return !e.EvalTextList("['a', {toString:function(){while(1){}}}]").empty();
         }},
        {"list of a long array without elements",
         [](ScriptEngine& e) {
             return !e.EvalTextList("var a = []; a.length = 20000000; a").empty();
         }},
        {"program code", [](ScriptEngine& e) { return e.AddCode("for(;;){}"); }},
        {"endless tail calls",
         [](ScriptEngine& e) { return e.Eval("function h(){return h()} h()"); }},
        {"endless loop in compiled code",
         [](ScriptEngine& e) { return e.AddCompiled(e.Compile("while(1){}")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = NewEngine(limits);
        EXPECT_FALSE(c.run(*engine));
        EXPECT_TRUE(engine->Eval("var n = 0; for (var i = 0; i < 10000; i++) n += i"));
        EXPECT_EQ(engine->EvalNumber("n"), 49995000);
    }
}

TEST(ScriptEngine, FinalizersRunUnderTheBudget) {
    auto engine = NewEngine(ScriptLimits{milliseconds(100), ScriptLimits().memoryCap});
    // A finalizer that runs during a call is stopped with the call.
    EXPECT_TRUE(
        engine->Eval("var ran = 0; Duktape.fin(this.a = {}, function () { ran = 1 });"
                     "a = null; ran"));
    EXPECT_EQ(engine->EvalNumber("ran"), 1);
    EXPECT_FALSE(
        engine->Eval("Duktape.fin(this.b = {}, function () { while (1) {} }); b = null;"
                     "while (1) {}"));
    EXPECT_EQ(engine->EvalText("'after'"), "after");
    // One that is left for the end of the heap does not hold its end up: the heap's memory is
    // released at once, and no finalizer runs then.
    EXPECT_TRUE(engine->Eval("var kept = {}; Duktape.fin(kept, function () { while (1) {} })"));
    engine.reset();
}

TEST(ScriptEngine, MemoryCapStopsRunawayAllocation) {
    const std::size_t cap = 8 << 20;
    const ScriptLimits limits{milliseconds(10000), cap};
    struct Case {
        const char* name;
        Text code;
    };
    const Case cases[] = {
        {"array growing without end", "var a=[];while(1)a.push(a.length)"},
        {"objects without end", "var a=[];while(1)a.push({k:a.length})"},
        {"one large string", "var a='x'.repeat(16777216)"},
        {"string doubling", "var a='x';while(1)a=a+a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = NewEngine(limits);
        EXPECT_FALSE(engine->Eval(c.code));
        EXPECT_LE(engine->MemoryUsed(), cap);
        // Once the script's garbage is dropped the engine works as before.
        engine->Eval("a = null");
        EXPECT_EQ(engine->EvalText("new Array(1000).join('y').length"), "999");
    }
    // A cap below what an empty heap needs leaves no engine at all.
    EXPECT_EQ(ScriptEngine::Create(ScriptLimits{milliseconds(1000), 1024}), nullptr);
}

// The system refusing memory at any point of an engine's making or work (every request from the
// n-th on, for each n until the work needs no refusal) ends that call with std::bad_alloc, never
// the process, and never passes for a result: a read of good JSON that returns has read it
// right. Memory that runs out while the built-ins are made, or while an error unwinds, reaches
// the engine's fatal handler. An engine made once the memory is back works as before.
TEST(ScriptEngine, MemoryThatTheSystemRefusesFailsTheCallNotTheProcess) {
    const Text longText(std::size_t{1} << 20, 'x');
    struct Case {
        const char* name;
        Text json;
        Text str;  // what da.str holds once read
        // Every step-th request is the first refused: the hundreds of requests of the long
        // read are much alike, and each run of it takes a while.
        std::size_t step;
    };
    const std::vector<Case> cases = {
        {"a reply", "{\"str\":\"\\u4e2d" + Text(3000, 'a') + "\",\"ck\":\"5%\"}",
         "\xE4\xB8\xAD" + Text(3000, 'a'), 1},
        {"a reply read apart from its long member", "{\"str\":\"" + longText + "\"}", longText, 13},
    };
    AddEngineScript(*NewEngine());  // its bytecode is compiled once, with memory to spare
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t refusedRuns = 0;
        for (std::size_t granted = 0;; granted += c.step) {
            SCOPED_TRACE("requests granted: " + std::to_string(granted));
            bool refused = false;
            {
                SystemMemoryShortage shortage(granted);
                try {
                    std::unique_ptr<ScriptEngine> engine = ScriptEngine::Create();
                    ASSERT_NE(engine, nullptr) << "no cap refused it";
                    AddEngineScript(*engine);
                    Text json = c.json;
                    EXPECT_TRUE(engine->ReadUtf8Json("da", json));
                    EXPECT_EQ(engine->EvalUtf8Text("da.str"), c.str);
                    EXPECT_EQ(engine->EvalNumber("da.str.length"),
                              c.str == longText ? 1 << 20 : 3001);
                } catch (const std::bad_alloc&) {
                    EXPECT_TRUE(shortage.Refused());
                }
                refused = shortage.Refused();
            }
            const std::unique_ptr<ScriptEngine> after = ScriptEngine::Create();
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->EvalText("1 + 1"), "2");
            if (!refused) break;
            ++refusedRuns;
        }
        EXPECT_GT(refusedRuns, 5u);
    }
}

TEST(ScriptEngine, MemoryIsGivenBack) {
    auto engine = NewEngine();
    const std::size_t before = engine->MemoryUsed();
    EXPECT_GT(before, 0u);
    engine->Eval("var big = new Array(100001).join('z')");
    EXPECT_GE(engine->MemoryUsed(), before + 100000);
    engine->Eval("big = null; Duktape.gc()");
    EXPECT_LT(engine->MemoryUsed(), before + 100000);
}

TEST(ScriptEngine, ReadJsonTakesTextAsData) {
    struct Case {
        const char* name;
        Text json;
        bool ok;
        Text value;  // JSON.stringify of the global afterwards
    };
    const Case cases[] = {
        {"object", "{\"a\":[1,2.5,\"x\"],\"b\":null}", true, "{\"a\":[1,2.5,\"x\"],\"b\":null}"},
        {"whitespace around", " \r\n{ \"a\" : 1 }\t", true, "{\"a\":1}"},
        {"string", "\"s\"", true, "\"s\""},
        {"null", "null", true, "null"},
        {"GBK text", "[\"" + kZhong + "\"]", true, "[\"" + kZhong + "\"]"},
        {"escapes", "\"\\u0000\\u2028\\n\"", true, "\"\\u0000\\u2028\\n\""},
        {"single quotes", "{'a':1}", false, "\"untouched\""},
        {"bare member name", "{a:1}", false, "\"untouched\""},
        {"call", "{\"a\":touch()}", false, "\"untouched\""},
        {"code", "(function(){touched=1})()", false, "\"untouched\""},
        {"trailing text", "{} {}", false, "\"untouched\""},
        {"empty", "", false, "\"untouched\""},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), false,
         "\"untouched\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = NewEngine();
        engine->Eval("var v = 'untouched', touched = 0; function touch() { touched = 1 }");
        EXPECT_EQ(engine->ReadJson("v", c.json), c.ok);
        EXPECT_EQ(engine->EvalText("JSON.stringify(v)"), c.value);
        EXPECT_EQ(engine->EvalNumber("touched"), 0);
    }
}

// A text in UTF-8 handed over is taken, and given back when it is no JSON; the engine keeps
// the value it read, not the text it read it from.
TEST(ScriptEngine, ReadUtf8JsonTakesTheTextAndKeepsOnlyTheValue) {
    const std::size_t kSize = 1 << 20;
    auto engine = NewEngine();
    const std::size_t before = engine->MemoryUsed();
    Text json = "[\"" + std::string(kSize, 'a') + "\"]";
    EXPECT_TRUE(engine->ReadUtf8Json("v", json));
    EXPECT_TRUE(json.empty());
    EXPECT_EQ(engine->EvalNumber("v[0].length"), kSize);
    EXPECT_LT(engine->MemoryUsed(), before + kSize + kSize / 2);

    Text lenient = "{a:'\xE4\xB8\xAD'}";
    EXPECT_FALSE(engine->ReadUtf8Json("w", lenient));
    EXPECT_EQ(lenient, "{a:'\xE4\xB8\xAD'}");
    EXPECT_TRUE(engine->AddUtf8Code("var w = eval(" + lenient + ")"));
    EXPECT_EQ(engine->EvalText("w.a"), kZhong);
}

TEST(ScriptEngine, CompiledCodeRunsInOtherEngines) {
    auto compiler = NewEngine();
    const Bytes bytecode =
        compiler->Compile("var base = 40; function answer() { return base + 2 }");
    ASSERT_FALSE(bytecode.empty());
    EXPECT_EQ(compiler->EvalText("typeof answer"), "undefined");  // compiled, not run

    auto engine = NewEngine();
    EXPECT_TRUE(engine->AddCompiled(bytecode));
    EXPECT_EQ(engine->EvalNumber("answer()"), 42);

    EXPECT_TRUE(compiler->Compile("var = ;").empty());
    EXPECT_FALSE(engine->AddCompiled(Bytes()));
    EXPECT_FALSE(engine->AddCompiled(compiler->Compile("throw 1")));
}

// Nesting far beyond any real reply fails as an error rather than exhausting the C stack, here
// on a thread with the default stack size as every batch worker has.
TEST(ScriptEngine, DeepNestingFailsCleanly) {
    const int depth = 100000;
    struct Case {
        const char* name;
        Text code;
    };
    const std::vector<Case> cases = {
        {"brackets", std::string(depth, '[') + std::string(depth, ']')},
        {"object literals",
         [&] {
             std::string s;
             for (int i = 0; i < depth; ++i) s += "{a:";
             return s + "1" + std::string(depth, '}');
         }()},
        {"parentheses", std::string(depth, '(') + "1" + std::string(depth, ')')},
        {"regular expression groups",
         "/" + std::string(depth, '(') + std::string(depth, ')') + "/"},
        {"native recursion", "function g() { return [1].map(g) } g()"},
        {"toString recursion", "var o = {toString: function () { return String(o) }}; String(o)"},
        {"JSON of a deep array",
         "var x = []; for (var i = 0; i < 100000; i++) x = [x]; "
         "JSON.stringify(x)"},
    };
    std::thread worker([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto engine = NewEngine();
            EXPECT_FALSE(engine->Eval(c.code));
            EXPECT_EQ(engine->EvalText("'still' + ' here'"), "still here");
        }
    });
    worker.join();
}

// An object with a string member of a megabyte or more is read with that string apart from the
// rest. Whatever the text, it reads as the same text read whole does (inside an array, where it
// is read whole), or fails as that one fails and is given back.
TEST(ScriptEngine, ALongMemberReadsAsTheWholeText) {
    // 41 bytes: escapes, three-byte and four-byte characters fall across every place where the
    // long literal is cut into pieces.
    const Text unit =
        "ab\\r\\n\xE4\xB8\xAD\\\"\\\\\\/\\u4e2d\\ud83d\\ude00\xF0\x9F\x98\x80\\u0000z";
    Text longText;
    while (longText.size() < (std::size_t{1} << 20) + 1000) longText += unit;
    const Text longer = longText + longText.substr(0, 4100);
    struct Case {
        const char* name;
        Text json;
        bool apart;  // read apart: the engine never holds the text and the string at once
    };
    const Case cases[] = {
        {"a reply", "{\"str\":\"" + longText + "\",\"ck\":\"0.97\"}", true},
        {"among other members",
         " {\"a\":[1,{\"b\":\"x}]\"}], \"str\" : \"" + longText +
             "\" ,\"n\":-1.5e3,\"t\":true,\"z\":null}\r\n",
         true},
        {"named __proto__", "{\"__proto__\":\"" + longText + "\",\"k\":1}", true},
        {"escaped name", "{\"s\\u0074r\":\"" + longText + "\"}", true},
        {"name listed again", "{\"str\":\"" + longText + "\",\"str\":\"short\"}", false},
        {"name listed before", "{\"str\":\"short\",\"str\":\"" + longText + "\"}", false},
        {"two long members", "{\"a\":\"" + longText + "\",\"b\":\"" + longer + "\"}", true},
        {"control character", "{\"str\":\"" + longText + "\x01\"}", false},
        {"unknown escape", "{\"str\":\"\\x" + longText + "\"}", false},
        {"text after the object", "{\"str\":\"" + longText + "\"} {}", false},
        {"no closing brace", "{\"str\":\"" + longText + "\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = NewEngine();
        const std::size_t before = engine->MemoryUsed();
        Text apart = c.json;
        const bool read = engine->ReadUtf8Json("v", apart);
        // Read whole, the engine holds the text, the string being decoded and the string.
        if (c.apart) {
            EXPECT_LT(engine->MemoryPeak(), before + c.json.size() * 3 / 2);
        }
        Text whole = "[" + c.json + "]";
        const bool readWhole = engine->ReadUtf8Json("w", whole);
        EXPECT_EQ(read, readWhole);
        if (read) {
            EXPECT_TRUE(apart.empty());
            EXPECT_TRUE(engine->EvalBoolean("JSON.stringify(v) === JSON.stringify(w[0])"));
            EXPECT_TRUE(engine->EvalBoolean("Object.getPrototypeOf(v) === Object.prototype"));
            engine->Eval("w = null");
            EXPECT_LT(engine->MemoryUsed(), before + c.json.size() + c.json.size() / 4);
        } else {
            EXPECT_EQ(apart, c.json);
        }
    }
}

}  // namespace

/*
 * Checks IsDataLiteral against a table of scripts, each named and paired with the verdict it must
 * get. Accepted rows are lenient data literals: quoted or bare member names, trailing commas,
 * holes, many number forms, value names such as NaN and undefined, and nesting up to 1000 levels.
 * Rejected rows carry something that could run or reach other values: calls, operators, comments,
 * bare global names, property chains after a number, or nesting past 1000. Empty, unclosed and
 * malformed text is rejected as well.
 */
#include "json/literal_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Arrays and objects in turn, `pairs` of each, nested in one another.
Text Mixed(int pairs) {
    Text text;
    // Each pair opens two levels, so Mixed(2) builds "[{a:[{a:1}]}]", four deep. Mixed(500)
    // reaches exactly 1000 levels and Mixed(501) reaches 1002, one step past the limit the table
    // tests.
    for (int i = 0; i < pairs; ++i) text += "[{a:";
    text += "1";
    for (int i = 0; i < pairs; ++i) text += "}]";
    return text;
}

// All cases run in this one test, so a new case needs only a row in the table below.
TEST(IsDataLiteral, Cases) {
    // One row holds a label for the failure trace, the script to check, and whether it must pass
    // as a data literal.
    struct Case {
        const char* name;
        Text script;
        bool literal;
    };
    // The deep rows are built at run time with std::string and Mixed. This tests the limit at 1000
    // and 1001 levels and far past it at 100000.
    const Case cases[] = {
        {"JSON object", "{\"a\":[1,2.5,\"x\"],\"b\":null}", true},
        {"single quotes", "{'a':'it\\'s'}", true},
        {"bare names", "{a:1, $b_2:{c:true}}", true},
        {"keyword as name", "{new:1, function:2}", true},
        {"number as name", "{1:'one', 2.5:'x'}", true},
        {"trailing commas", "{a:[1,2,],}", true},
        {"holes", "[,1,,2,]", true},
        {"numbers", "[-1, +2, .5, 1e-3, 1E+3, 0x1F, -Infinity, NaN]", true},
        {"more number forms", "[1., 1.e5, -.5E-2, 017, 0X1f, 0o17, 0b101, +Infinity]", true},
        {"value names", "{u:undefined, n:NaN, i:Infinity, t:true, f:false, z:null}", true},
        {"white space", " \t\r\n{ a : [ 1 ] } \n", true},
        {"UTF-8 in strings", "{\"\xE4\xB8\xAD\":'\xE6\x96\x87'}", true},
        {"escapes", "['\\u0041\\\\', \"\\\"\"]", true},
        {"top-level number", "0x10", true},
        {"top-level keyword", "true", true},
        {"top-level value names", "NaN", true},
        {"top-level Infinity", " Infinity\n", true},
        {"top-level signed value name", "-NaN", true},
        {"top-level undefined", "undefined", true},
        // As deep as the engine reads and writes JSON, and no deeper.
        {"nesting 1000 deep", std::string(1000, '[') + std::string(1000, ']'), true},
        {"mixed nesting 1000 deep", Mixed(500), true},
        {"nesting 1001 deep", std::string(1001, '[') + std::string(1001, ']'), false},
        {"mixed nesting 1002 deep", Mixed(501), false},
        {"nesting 100000 deep", std::string(100000, '[') + std::string(100000, ']'), false},

        {"empty", "", false},
        {"white space only", "  ", false},
        {"top-level string", "'while(1){}'", false},
        {"top-level double-quoted string", "\"a\"", false},
        {"top-level name", "abc", false},
        {"call", "{a:f()}", false},
        {"parenthesised", "({a:1})", false},
        {"function", "{a:function(){}}", false},
        {"accessor", "{get a(){return 1}}", false},
        {"two names", "{a:new Date}", false},
        {"operator", "{a:1+2}", false},
        {"member access", "{a:b.c}", false},
        {"index", "{a:b[0]}", false},
        {"statements", "{a:1};while(1){}", false},
        {"trailing text", "{} {}", false},
        {"comment", "{a:1}//", false},
        {"block comment", "{a:/**/1}", false},
        {"regular expression", "[/x/]", false},
        {"assignment", "{a:b=1}", false},
        {"unclosed string", "{a:'x}", false},
        {"string across lines", "{a:'x\ny'}", false},
        {"line continuation", "{a:'x\\\ny'}", false},
        {"unclosed object", "{a:1", false},
        {"unclosed nesting", std::string(100000, '['), false},
        {"mismatched brackets", "{a:[1}]", false},
        {"missing colon", "{a 1}", false},
        {"missing comma", "[1 2]", false},
        {"non-ASCII name", "{\xE4\xB8\xAD:1}", false},
        {"non-ASCII space between names",
         "{a:new\xC2\xA0"
         "Date}",
         false},
        {"sign before a name", "[-x]", false},
        {"template", "[`x`]", false},
        // A bare name other than a value name is a global that a later read could call: eval
        // as a toJSON member runs the member's name whenever the value is stringified.
        {"eval as a value", "{\"da.x=1\":{toJSON:eval}}", false},
        {"function names as values", "[Date, Function, JSON, escape]", false},
        {"the global object", "[this]", false},
        {"the global object by name", "{a:globalThis}", false},
        {"the object's own variable", "{a:da}", false},
        {"sign before a function name", "[-eval]", false},
        // A number ends with its own digits: what follows it is no part of it.
        {"property chain after a number", "[1..constructor.constructor]", false},
        {"method after a fraction", "{toJSON:1.5.toFixed}", false},
        {"method after a bare fraction", "[.5.constructor]", false},
        {"method after an exponent", "[1e1.valueOf]", false},
        {"method after a hexadecimal number", "[0x1.constructor]", false},
        {"property chain after a signed number", "[-1..constructor]", false},
        {"property chain as a member name", "{1..constructor:1}", false},
        {"top-level property chain", "1..constructor", false},
        {"name after a number", "[1e5x]", false},
        {"exponent without digits", "[1e]", false},
        {"hexadecimal without digits", "[0x]", false},
    };
    // EXPECT_EQ records a failure and goes on, so every row is checked in one run. SCOPED_TRACE
    // adds the row's name to any failure raised while it is in scope.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row makes a single call, and only the verdict is compared, not where the script was
        // refused.
        EXPECT_EQ(IsDataLiteral(c.script), c.literal);
    }
}

}  // namespace

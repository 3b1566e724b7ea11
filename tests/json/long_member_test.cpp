/*
 * Checks FindLongMember against a table of JSON texts. The function reports the byte ranges of the
 * name and value literals of an object's longest string member, along with the object's member
 * count. Texts that are not one complete object at the top level, or whose strings are all too
 * short, must give none.
 */
#include "json/long_member.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The longest string value of an object's members is found by its literals' places; anything
// that is not an object of JSON form at its top level has none.
TEST(FindLongMember, FindsTheLongestStringMemberOfAnObject) {
    struct Case {
        const char* name;
        std::string json;
        std::string member;  // "name=value" literals as found, or empty for none
        std::size_t members;
    };
    const Case cases[] = {
        {"one member", R"({"str":"abcd"})", R"("str"="abcd")", 1},
        {"blanks everywhere", " \r\n{ \"s\" :\t\"abcd\" , \"n\" : 1 }\n", R"("s"="abcd")", 2},
        {"the longest of several", R"({"a":"abcd","b":"abcdef","c":"abcde"})", R"("b"="abcdef")",
         3},
        {"escaped quotes", R"({"a\"b":"x\"y\\","z":[1]})", R"("a\"b"="x\"y\\")", 2},
        {"nested values skipped", R"({"a":{"b":"abcdefgh"},"c":["]}",{}],"d":"abcd"})",
         R"("d"="abcd")", 3},
        {"name listed twice", R"({"s":"abcd","s":"x"})", R"("s"="abcd")", 2},
        {"too short", R"({"s":"ab"})", "", 0},
        {"empty object", "{}", "", 0},
        {"an array", R"(["abcdef"])", "", 0},
        {"text after the object", R"({"s":"abcd"} x)", "", 0},
        {"no comma", R"({"s":"abcd" "t":1})", "", 0},
        {"no colon", R"({"s" "abcd"})", "", 0},
        {"open string", R"({"s":"abcd)", "", 0},
        {"open object", R"({"s":"abcd")", "", 0},
        {"open nested value", R"({"s":"abcd","a":[1)", "", 0},
        {"a value cut short", R"({"s":"abcd","n":})", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 6 as the second argument, "abcd" (six bytes with its quotes) is found, while "ab"
        // (four bytes) gives nothing.
        const std::optional<LongMember> found = FindLongMember(c.json, 6);
        if (c.member.empty()) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        // ASSERT ends the test here, so found is never dereferenced when it is empty.
        ASSERT_TRUE(found.has_value());
        const std::string_view json(c.json);
        // Ends are exclusive byte offsets. In {"str":"abcd"} the name runs from 1 to 6 and the
        // value from 7 to 13, quotes included.
        const std::string name(json.substr(found->nameBegin, found->nameEnd - found->nameBegin));
        const std::string value(
            json.substr(found->valueBegin, found->valueEnd - found->valueBegin));
        EXPECT_EQ(name + "=" + value, c.member);
        EXPECT_EQ(found->members, c.members);
    }
}

}  // namespace

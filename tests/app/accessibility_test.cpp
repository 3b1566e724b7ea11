// The window as a screen reader finds it on the accessibility bus (AT-SPI): every control of
// the geometry table and every tab by its name and role, the boxes tied to their labels and
// described where it helps, and the status labels announcing each change of their text.
// tests/app/accessible_tree.py reads the bus; the window runs on Xvfb with a session bus of
// its own.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "virtual_display.h"

namespace {

using namespace std::chrono_literals;

struct Object {
    std::string role;
    std::string name;
    std::string description{};
    std::string label{};  // the name of the label that labels it
};

// Splits a line of the reader's output at its tabs.
std::vector<std::string> Fields(std::string line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

TEST(Accessibility, EveryControlByNameAndRoleOnTheBus) {
    app_test::VirtualDisplay xvfb(XVFB);
    ASSERT_FALSE(xvfb.Name().empty()) << "Xvfb did not start";
    test_support::ChildProcess reader(
        {DBUS_RUN_SESSION, "--", SYSTEM_PYTHON, ACCESSIBLE_TREE, "--press", "开始生成", "--press",
         "批量导入文件", ACCESSIBLE_WINDOW},
        {"DISPLAY=" + xvfb.Name()});
    std::vector<Object> objects;
    std::vector<std::string> changes;
    for (std::string line; !(line = reader.ReadLine(90s)).empty();) {
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() == 6 && fields[0] == "object") {
            objects.push_back({fields[2], fields[3], fields[4], fields[5]});
        } else if (fields.size() == 3 && fields[0] == "name-changed" && fields[1] == "label") {
            changes.push_back(fields[2]);
        }
    }
    EXPECT_EQ(reader.WaitForExit(20s), 0);
    ASSERT_FALSE(objects.empty()) << "nothing read from the bus";

    struct Case {
        const char* control;  // the control's object name, for the messages
        Object expected;
    };
    const Case cases[] = {
        {"MainWindow",
         {"frame",
          "澄翼原创内容生成软件 -全网独家原创算法（非近义词伪原创）适合任何行业使用 "
          "官方网址：127.0.0.1:8936"}},
        {"tab 0", {"page tab", "软件首页"}},
        {"tab 1", {"page tab", "原创生成"}},
        {"tab 2", {"page tab", "使用说明"}},
        {"tab 3", {"page tab", "友情链接"}},
        {"超文本浏览框1", {"filler", "软件首页网页"}},
        {"标签2", {"label", "待原创处理的文章"}},
        {"编辑框2",
         {"text", "待原创处理的文章", "要处理的文章，可粘贴或输入；Ctrl+Enter 开始生成",
          "待原创处理的文章"}},
        {"标签3", {"label", "处理后的原创文章"}},
        {"编辑框3",
         {"text", "处理后的原创文章", "改写后的文章，每次开始生成时替换", "处理后的原创文章"}},
        {"标签5", {"label", "处理次数"}},
        {"编辑框5", {"text", "处理次数", "处理次数，1 到 1000", "处理次数"}},
        {"按钮1", {"push button", "开始生成"}},
        {"按钮2",
         {"push button", "批量导入文件", "选择要批量处理的文件；也可把文件或文件夹拖到本页"}},
        {"按钮4", {"push button", "选择保存目录"}},
        {"按钮3", {"push button", "一键批量处理"}},
        {"标签4", {"label", "原创度检测数据"}},
        {"编辑框4", {"text", "原创度检测数据", "最后一次处理的原创度检测数据", "原创度检测数据"}},
        {"编辑框1", {"text", "使用说明"}},
        {"标签1",
         {"label",
          "澄翼原创文章生成网是全网独家最好的原创内容生成工具，为SEO优化者免费提供高质量原创内容"
          "生成服务，快速提升搜索引擎收录和关键词排名，SEO网站优化首选的站长工具，100%原创内容"
          "生成而并非伪原创（非近义词）处理，相关性原创文章一键生成，让天下再也没有难写的原创文章"
          "！"}},
        {"图片框1", {"image", "原创度检测报告示例", "一份检测报告的截图：各句及其相似次数"}},
        {"标签6", {"label", "交换友情交换联系客服QQ 00000000"}},
        {"超文本浏览框2", {"filler", "友情链接网页"}},
        {"标签7", {"label", "", "单篇处理的状态"}},
        {"标签8", {"label", "已导入 0 个文件，未选择保存目录", "已导入的文件数和保存目录"}},
        {"标签9", {"label", "", "批量处理的状态"}},
    };
    for (const Case& c : cases) {
        const Object& want = c.expected;
        bool found = false;
        for (const Object& object : objects) {
            if (object.role == want.role && object.name == want.name &&
                object.description == want.description && object.label == want.label) {
                found = true;
            }
        }
        EXPECT_TRUE(found) << c.control << ": no " << want.role << " named \"" << want.name
                           << "\" described \"" << want.description << "\" labelled by \""
                           << want.label << "\"";
    }

    // The presses of 开始生成 (an empty article, which is not sent) and 批量导入文件 (two
    // files).
    auto announced = [&](const std::string& start) {
        for (const std::string& change : changes) {
            if (change.starts_with(start)) return true;
        }
        return false;
    };
    EXPECT_TRUE(announced("文章为空，没有发送请求")) << "标签7's new text is announced";
    EXPECT_TRUE(announced("已导入 2 个文件，未选择保存目录")) << "标签8's new text is announced";
}

}  // namespace

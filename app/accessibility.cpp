/*
 * Gives the window's controls the names and descriptions that screen readers announce, and makes
 * the window named kWindowName present itself with the Window role. A factory is installed once
 * per process to do the latter. The function then walks kDescriptions, looking up each control by
 * its object name inside `window`. A control's name comes either from a label, which also becomes
 * its buddy, or from a fixed string. A description with "%1" gets kMaxPasses filled in. Controls
 * or labels that cannot be found are skipped without notice.
 */
#include "app/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

#include "app/status_texts.h"

namespace {

// Object name of the main window, whose accessible role is Window.
constexpr char kWindowName[] = "MainWindow";

// The first argument (the class name) is ignored. Every other object gets null, so the toolkit
// falls back to its other factories and its default interface for it.
QAccessibleInterface* WindowRole(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow() || widget->objectName() != QLatin1String(kWindowName)) {
        return nullptr;
    }
    return new QAccessibleWidget(widget, QAccessible::Window);
}

struct Description {
    const char* control;
    const char* label;        // the label whose text names the control; null: `name`
    const char* name;         // null: the label's text, or the control's own caption
    const char* description;  // null: none; "%1" stands for the largest pass count
};

// An entry whose label and name are both null leaves the control's current accessible name as it
// is; only its description is set.
constexpr Description kDescriptions[] = {
    {"编辑框2", "标签2", nullptr, "要处理的文章，可粘贴或输入；Ctrl+Enter 开始生成"},
    {"编辑框3", "标签3", nullptr, "改写后的文章，每次开始生成时替换"},
    {"编辑框5", "标签5", nullptr, "处理次数，1 到 %1"},
    {"编辑框4", "标签4", nullptr, "最后一次处理的原创度检测数据"},
    {"编辑框1", nullptr, "使用说明", nullptr},
    {"图片框1", nullptr, "原创度检测报告示例", "一份检测报告的截图：各句及其相似次数"},
    {"超文本浏览框1", nullptr, "软件首页网页", nullptr},
    {"超文本浏览框2", nullptr, "友情链接网页", nullptr},
    {"按钮2", nullptr, nullptr, "选择要批量处理的文件；也可把文件或文件夹拖到本页"},
    {"标签7", nullptr, nullptr, "单篇处理的状态"},
    {"标签8", nullptr, nullptr, "已导入的文件数和保存目录"},
    {"标签9", nullptr, nullptr, "批量处理的状态"},
    {"进度条1", nullptr, "批量处理进度", "已处理的文件数和剩余时间"},
    {"按钮7", nullptr, nullptr, "停止正在进行的批量处理（Esc）"},
    {"按钮6", nullptr, nullptr, "查看本次批量处理的文件及其状态"},
};

}  // namespace

void DescribeForScreenReaders(QWidget& window) {
    // The static initialiser runs the installation only on the first call, so calling this for
    // several windows installs the factory once.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(WindowRole);
        return true;
    }();
    (void)factoryInstalled;

    for (const Description& entry : kDescriptions) {
        auto* control = window.findChild<QWidget*>(QString::fromUtf8(entry.control));
        if (!control) continue;
        // When a label is given but not found, the else branch is not taken, so `name` is not used
        // and the control keeps its name. The name is the label's text at this moment; later
        // changes to the label are not copied.
        if (entry.label) {
            if (auto* label = window.findChild<QLabel*>(QString::fromUtf8(entry.label))) {
                label->setBuddy(control);
                control->setAccessibleName(label->text());
            }
        } else if (entry.name) {
            control->setAccessibleName(QString::fromUtf8(entry.name));
        }
        if (entry.description) {
            QString description = QString::fromUtf8(entry.description);
            // arg() is only called when the placeholder is there, because Qt warns about a missing
            // argument otherwise. For example, "1 到 %1" becomes "1 到 " followed by the value of
            // kMaxPasses.
            if (description.contains(QLatin1String("%1"))) {
                description = description.arg(kMaxPasses);
            }
            control->setAccessibleDescription(description);
        }
    }
}

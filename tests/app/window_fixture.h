// What the app tests share: a window pointed at local servers, dialogs answered from a script,
// and control lookup by name.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/qt_dialogs.h"
#include "generation/batch.h"

namespace app_test {

// True when the window under test has real web views (see tests/app/CMakeLists.txt).
constexpr bool kWebViews = CHENGYI_APP_WEBENGINE_TESTS;

// A site no one listens on: a browser box that opens it shows its error page.
inline const QString kNoSite = QStringLiteral("http://127.0.0.1:1");

// Options for a window whose buttons send to `serviceUrl` and whose browser boxes open the
// pages of `siteOrigin`. Without real web views, plain widgets take the browser boxes' place.
WindowOptions TestWindowOptions(const Text& serviceUrl, const QString& siteOrigin,
                                BatchDialogs* dialogs = nullptr);

// The URL that a browser box opened, or empty when it is no web view.
QUrl BrowserUrl(QWidget& box);

// Dialogs answered from the fields below; every call is recorded.
class ScriptedDialogs : public BatchDialogs {
public:
    NativePath folder;
    std::vector<NativePath> files;
    bool answer = false;  // to every yes-or-no question
    int choice = -1;      // to every question with answers of its own; -1: its default

    std::vector<Text> folderPrompts;
    std::vector<std::pair<Text, NativePath>> fileDialogs;  // title, starting folder
    std::vector<std::pair<Text, Text>> messages;           // text, caption
    std::vector<std::pair<Text, Text>> questions;          // text, caption
    std::vector<Text> choices;                             // the questions with answers

    NativePath ChooseFolder(const Text& prompt) override;
    std::vector<NativePath> ChooseFiles(const Text& title, const NativePath& start) override;
    void ShowMessage(const Text& text, const Text& caption) override;
    bool Ask(const Text& question, const Text& caption) override;
    int Choose(const Text& question, const Text& caption, const std::vector<Text>& answers,
               int defaultAnswer) override;
};

// The window's control named `name`, of type T; null (and a failed check) when there is none.
template <class T>
T* Control(QWidget& window, const QString& name) {
    T* control = window.findChild<T*>(name);
    EXPECT_NE(control, nullptr) << "no control " << name.toStdString() << " of that kind";
    return control;
}

// `text` in GBK, from UTF-8 source text.
Text Gbk(const char* utf8);

}  // namespace app_test

/*
 * Gives app tests a window's options, the URL each browser box opened, and dialogs answered from
 * scripted fields that log every call. Without web views, TestWindowOptions swaps browser boxes
 * for plain widgets that keep their start URL in a property, which BrowserUrl reads back.
 */
#include "window_fixture.h"

#if CHENGYI_APP_WEBENGINE_TESTS
#include <QWebEnginePage>
#include <QWebEngineView>
#endif

#include "text/codepage.h"

namespace app_test {

WindowOptions TestWindowOptions(const Text& serviceUrl, const QString& siteOrigin,
                                BatchDialogs* dialogs) {
    WindowOptions options;
    options.serviceUrl = serviceUrl;
    options.siteOrigin = siteOrigin;
    options.dialogs = dialogs;
    // Only without web views; otherwise makeBrowser keeps its default.
    if (!kWebViews) {
        options.makeBrowser = [](const QUrl& url, QWidget* parent) {
            auto* box = new QWidget(parent);
            box->setProperty("startUrl", url);
            return box;
        };
    }
    return options;
}

QUrl BrowserUrl(QWidget& box) {
#if CHENGYI_APP_WEBENGINE_TESTS
    // A widget that is not a web view yields an empty URL.
    if (auto* view = qobject_cast<QWebEngineView*>(&box)) return view->page()->requestedUrl();
    return {};
#else
    return box.property("startUrl").toUrl();
#endif
}

NativePath ScriptedDialogs::ChooseFolder(const Text& prompt) {
    folderPrompts.push_back(prompt);
    return folder;
}

std::vector<NativePath> ScriptedDialogs::ChooseFiles(const Text& title, const NativePath& start) {
    fileDialogs.emplace_back(title, start);
    return files;
}

void ScriptedDialogs::ShowMessage(const Text& text, const Text& caption) {
    messages.emplace_back(text, caption);
}

bool ScriptedDialogs::Ask(const Text& question, const Text& caption) {
    questions.emplace_back(question, caption);
    return answer;
}

int ScriptedDialogs::Choose(const Text& question, const Text&, const std::vector<Text>&,
                            int defaultAnswer) {
    choices.push_back(question);
    // A negative scripted choice falls back to the caller's default answer.
    return choice >= 0 ? choice : defaultAnswer;
}

Text Gbk(const char* utf8) { return Utf8ToGbk(utf8); }

}  // namespace app_test

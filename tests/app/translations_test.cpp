// Under a Chinese locale (LANG=zh_CN.UTF-8, set by ctest) Qt's own dialogs, buttons and
// context menus speak Chinese once the program has installed Qt's translations.
#include "app/translations.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>

#include <algorithm>

namespace {

TEST(Translations, QtTextsInChineseUnderAChineseLocale) {
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("zh_CN")) << "run with LANG=zh_CN.UTF-8";
    EXPECT_EQ(InstallQtTranslations(QLocale::system()), 2) << "Qt's base and web engine texts";

    // A message box's button, a text box's context menu, the file dialog.
    struct Case {
        const char* context;
        const char* source;
    };
    const Case cases[] = {
        {"QPlatformTheme", "OK"},
        {"QPlatformTheme", "Cancel"},
        {"QPlatformTheme", "&Yes"},
        {"QPlatformTheme", "&No"},
        {"QWidgetTextControl", "&Undo"},
        {"QWidgetTextControl", "&Copy"},
        {"QWidgetTextControl", "Select All"},
        {"QFileDialog", "Look in:"},
        {"QFileDialog", "File &name:"},
        {"QFileDialog", "Files of type:"},
    };
    for (const Case& c : cases) {
        const QString text = QCoreApplication::translate(c.context, c.source);
        EXPECT_NE(text, QString::fromLatin1(c.source)) << c.context << " " << c.source;
        const bool chinese =
            std::any_of(text.begin(), text.end(), [](QChar ch) { return ch.unicode() >= 0x4E00; });
        EXPECT_TRUE(chinese) << c.context << " " << c.source << ": " << text.toStdString();
    }

    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), QStringLiteral("x"),
                    QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
}

TEST(Translations, NothingForALocaleThatQtDoesNotTranslate) {
    EXPECT_EQ(InstallQtTranslations(QLocale(QLocale::English, QLocale::UnitedStates)), 0);
}

}  // namespace

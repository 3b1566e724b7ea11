#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

int InstallQtTranslations(const QLocale& locale) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    int installed = 0;
    // "qt" is the catalog that pulls in qtbase and the other modules' base texts.
    for (const char* catalog : {"qt", "qtwebengine"}) {
        // Owned by the application, which keeps it for as long as the program runs.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(locale, QString::fromLatin1(catalog), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            ++installed;
        } else {
            translator->deleteLater();
        }
    }
    return installed;
}

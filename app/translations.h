// Qt's own texts (dialogs, standard buttons, context menus, the web engine's pages) in the
// user's language.
#pragma once

#include <QLocale>

// Installs Qt's translations for `locale` from the folder where Qt keeps them: the base
// catalogs and the web engine's. Returns how many catalogs were installed (none for a locale
// that Qt does not translate, such as English).
int InstallQtTranslations(const QLocale& locale);

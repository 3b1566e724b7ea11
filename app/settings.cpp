#include "app/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {

QString KeyOf(RememberedFolder which) {
    switch (which) {
        case RememberedFolder::Import:
            return QStringLiteral("dialogs/importFolder");
        case RememberedFolder::Chooser:
            return QStringLiteral("dialogs/chooserFolder");
    }
    return {};
}

}  // namespace

QString SettingsFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is not a valid setting and counts as unset.
    if (!QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/chengyi/chengyi.conf");
}

NativePath ReadRememberedFolder(const QString& file, RememberedFolder which) {
    if (file.isEmpty()) return {};
    const QSettings settings(file, QSettings::IniFormat);
    // The file is read at the first look into it, and only then is its status known.
    const QString folder = settings.value(KeyOf(which)).toString();
    if (settings.status() != QSettings::NoError) return {};
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir()) return {};
    return QFile::encodeName(folder).toStdString();
}

void RememberFolder(const QString& file, RememberedFolder which, const NativePath& folder) {
    if (file.isEmpty() || folder.empty()) return;
    QDir().mkpath(QFileInfo(file).absolutePath());
    // A file that could not be read as settings is written anew, with whatever of it QSettings
    // could read: it is the program's own, and reading it as none has already lost it.
    QSettings settings(file, QSettings::IniFormat);
    settings.setValue(KeyOf(which), QFile::decodeName(folder.c_str()));
    settings.sync();
}

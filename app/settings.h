// What the window remembers between runs: the folders where its dialogs last chose. Kept in an
// INI file through QSettings; the save folder itself is never restored.
#pragma once

#include <QString>

#include "generation/shared_state.h"

// The program's settings file: $XDG_CONFIG_HOME/chengyi/chengyi.conf, or
// ~/.config/chengyi/chengyi.conf when XDG_CONFIG_HOME is unset or not an absolute path.
QString SettingsFilePath();

// The folders the dialogs remember.
enum class RememberedFolder {
    Import,   // where the import dialog's files were last chosen
    Chooser,  // the folder last chosen with the folder chooser
};

// The folder remembered in the settings file `file`; empty when none is remembered, when it no
// longer exists, when `file` is empty, and when the file is missing, unreadable or malformed.
NativePath ReadRememberedFolder(const QString& file, RememberedFolder which);

// Remembers `folder` in the settings file `file`, creating it and its folder when needed.
// Nothing is written when `file` is empty or cannot be written (a folder in its place, say).
void RememberFolder(const QString& file, RememberedFolder which, const NativePath& folder);

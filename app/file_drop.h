// Files and folders dropped on the working page, imported as the import button imports them.
#pragma once

#include <functional>
#include <vector>

#include "generation/shared_state.h"

class QMimeData;
class QWidget;

// The files that a drop of `paths` imports, in the order dropped: a regular file itself; for a
// folder, the regular files directly inside it (not those of its subfolders, nor hidden ones),
// in the byte order of their names. Symbolic links, to files or folders, are left out, and so
// is anything that is neither file nor folder or cannot be read. A file met twice counts once.
std::vector<NativePath> FilesOfDrop(const std::vector<NativePath>& paths);

// The local paths that `data` carries as URLs; empty when it carries none.
std::vector<NativePath> DroppedPaths(const QMimeData& data);

// Makes `page` and every control on it take drops of local files and folders: a drop replaces
// the imported files with FilesOfDrop, as the import button replaces them with the dialog's
// answer, and then calls `imported`. The drop is taken as a copy, so the source never removes
// what was dropped. A batch under way keeps the files it started with: a drop changes only the
// list of the next one. Dropped text stays the boxes' own.
void AcceptFileDrops(QWidget& page, std::function<void()> imported);

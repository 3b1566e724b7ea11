#include "app/file_drop.h"

#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// The regular files directly in `folder`, hidden ones left out, sorted by name.
std::vector<NativePath> FilesIn(const fs::path& folder) {
    std::vector<NativePath> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with('.')) continue;
        std::error_code statusError;
        // The entry's own kind: a symbolic link is not followed.
        if (it->symlink_status(statusError).type() == fs::file_type::regular) {
            files.push_back(it->path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Takes drops of local files on the widgets it watches.
class FileDropFilter : public QObject {
public:
    FileDropFilter(std::function<void()> imported, QObject* parent)
        : QObject(parent), imported_(std::move(imported)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                break;
            default:
                return QObject::eventFilter(watched, event);
        }
        auto* drop = static_cast<QDropEvent*>(event);
        const QMimeData* data = drop->mimeData();
        const std::vector<NativePath> paths =
            data ? DroppedPaths(*data) : std::vector<NativePath>();
        if (paths.empty()) return false;  // text and the like: the control's own business
        // Files are only ever copied from: a source told "moved" would remove them.
        Qt::DropAction action = Qt::IgnoreAction;
        if (drop->possibleActions() & Qt::CopyAction) {
            action = Qt::CopyAction;
        } else if (drop->possibleActions() & Qt::LinkAction) {
            action = Qt::LinkAction;
        }
        if (action == Qt::IgnoreAction) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(action);
        drop->accept();
        if (event->type() == QEvent::Drop) {
            SetImportedFiles(FilesOfDrop(paths));
            if (imported_) imported_();
        }
        return true;
    }

private:
    std::function<void()> imported_;
};

}  // namespace

std::vector<NativePath> FilesOfDrop(const std::vector<NativePath>& paths) {
    std::vector<NativePath> files;
    std::set<fs::path> seen;
    auto add = [&](const NativePath& file) {
        if (seen.insert(fs::path(file).lexically_normal()).second) files.push_back(file);
    };
    for (const NativePath& path : paths) {
        std::error_code error;
        switch (fs::symlink_status(path, error).type()) {
            case fs::file_type::regular:
                add(path);
                break;
            case fs::file_type::directory:
                for (const NativePath& file : FilesIn(path)) add(file);
                break;
            default:
                break;
        }
    }
    return files;
}

std::vector<NativePath> DroppedPaths(const QMimeData& data) {
    std::vector<NativePath> paths;
    if (!data.hasUrls()) return paths;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    }
    return paths;
}

void AcceptFileDrops(QWidget& page, std::function<void()> imported) {
    auto* filter = new FileDropFilter(std::move(imported), &page);
    page.setAcceptDrops(true);
    page.installEventFilter(filter);
    // The controls that take drops themselves (the boxes, the scroll areas' viewports) see
    // them first; the others hand them on to the page.
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (control->acceptDrops()) control->installEventFilter(filter);
    }
}

#include "app/browser_box.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

QtBrowserDesktop::QtBrowserDesktop(QWidget* owner) : owner_(owner) {}

void QtBrowserDesktop::OpenExternally(const QUrl& url) { QDesktopServices::openUrl(url); }

QString QtBrowserDesktop::ChooseDownloadPath(const QString& suggestedPath) {
    QFileDialog dialog(owner_, QStringLiteral("保存文件"), suggestedPath);
    dialog.setObjectName(QStringLiteral("SaveDownloadDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.selectFile(QFileInfo(suggestedPath).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

QWidget* MakeWebView(const QUrl& url, QWidget* parent, BrowserDesktop& desktop) {
    auto* view = new QWebEngineView(parent);
    QWebEnginePage* page = view->page();
    // Without a handler a link with a target of its own, or one that a script opens in a new
    // window, does nothing at all.
    QObject::connect(page, &QWebEnginePage::newWindowRequested, view,
                     [&desktop](QWebEngineNewWindowRequest& request) {
                         desktop.OpenExternally(request.requestedUrl());
                     });
    // The profile is shared by both boxes; each takes only the downloads of its own page.
    QObject::connect(page->profile(), &QWebEngineProfile::downloadRequested, view,
                     [page, &desktop](QWebEngineDownloadRequest* download) {
                         if (download->page() != page) return;
                         const QString suggested =
                             QDir(DownloadFolder()).filePath(download->suggestedFileName());
                         const QString path = desktop.ChooseDownloadPath(suggested);
                         if (path.isEmpty()) {
                             download->cancel();
                             return;
                         }
                         const QFileInfo target(path);
                         download->setDownloadDirectory(target.absolutePath());
                         download->setDownloadFileName(target.fileName());
                         download->accept();
                     });
    view->load(url);
    return view;
}

QString DownloadFolder() {
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
    return QDir::homePath();
}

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
#include <QWebEngineSettings>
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

bool OpensInDesktopBrowser(const QUrl& url, bool userInitiated) {
    if (!userInitiated || !url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme();
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

QWidget* MakeWebView(const QUrl& url, QWidget* parent, BrowserDesktop& desktop) {
    auto* view = new QWebEngineView(parent);
    QWebEnginePage* page = view->page();
    // A link to a scheme that the view cannot show (smb:, mailto:, a program's own) would
    // otherwise go to the desktop's program for it once the user clicks it.
    page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // A request for a new window that is not taken up here is dropped: the box stays on its
    // page and no window opens.
    QObject::connect(
        page, &QWebEnginePage::newWindowRequested, view,
        [&desktop](QWebEngineNewWindowRequest& request) {
            if (OpensInDesktopBrowser(request.requestedUrl(), request.isUserInitiated())) {
                desktop.OpenExternally(request.requestedUrl());
            }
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

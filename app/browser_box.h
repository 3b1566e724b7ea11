// The browser boxes of the window.
#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

// Makes the widget of a browser box, a child of `parent`, that starts loading `url` at once.
using BrowserFactory = std::function<QWidget*(const QUrl& url, QWidget* parent)>;

// What a browser box hands to the desktop: links that the user opens in a new window, and the
// question where a download goes.
class BrowserDesktop {
public:
    virtual ~BrowserDesktop() = default;
    // Opens `url` in the desktop's web browser.
    virtual void OpenExternally(const QUrl& url) = 0;
    // Asks where to save a download offered as `suggestedPath`: the path chosen, or empty when
    // the user declines.
    virtual QString ChooseDownloadPath(const QString& suggestedPath) = 0;
};

// The desktop's own browser and Qt's save dialog, owned by `owner`.
class QtBrowserDesktop : public BrowserDesktop {
public:
    explicit QtBrowserDesktop(QWidget* owner);
    void OpenExternally(const QUrl& url) override;
    QString ChooseDownloadPath(const QString& suggestedPath) override;

private:
    QPointer<QWidget> owner_;
};

// Whether a page's request to open `url` in a new window goes to the desktop's browser: only an
// http or https address, and only when the user's click started it. Anything else (file, smb,
// javascript, data, a scheme of a program of the desktop, or a window that a script opens on
// its own) is dropped: a page never reaches the desktop by itself.
bool OpensInDesktopBrowser(const QUrl& url, bool userInitiated);

// A Qt WebEngine view that starts loading `url`. A link that the user opens in a new window
// goes to `desktop` as OpensInDesktopBrowser says, and a link to a scheme that the view cannot
// show is dropped rather than handed to the desktop's program for it; a download of its page
// is saved where `desktop` says, after asking.
QWidget* MakeWebView(const QUrl& url, QWidget* parent, BrowserDesktop& desktop);

// The folder offered for downloads: the user's download folder, else the home folder.
QString DownloadFolder();

#include "app/browser_box.h"

#include <QWebEngineView>

QWidget* MakeWebView(const QUrl& url, QWidget* parent) {
    auto* view = new QWebEngineView(parent);
    view->load(url);
    return view;
}

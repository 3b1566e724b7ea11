// The browser boxes of the window.
#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

// Makes the widget of a browser box, a child of `parent`, that starts loading `url` at once.
using BrowserFactory = std::function<QWidget*(const QUrl& url, QWidget* parent)>;

// A Qt WebEngine view that starts loading `url`.
QWidget* MakeWebView(const QUrl& url, QWidget* parent);

// The window's texts and icon that carry the product's identity (its name, its server's host
// and support number).
#pragma once

#include <QIcon>
#include <QString>

#include "text/types.h"

// The window title: the product's name and slogan followed directly by its server's host.
QString WindowTitle();

// "http://" followed by the host of the product's server.
QString SiteOrigin();

// The usage text of the usage page, in GBK with "\r\n" line breaks: the introduction, the URL
// of the interface document, the host and the support number.
Text UsageText();

// The text of the exchange-links label: the invitation followed by the support number.
QString ExchangeLinksText();

// The program's icon, for the window and the task bar.
QIcon ProgramIcon();

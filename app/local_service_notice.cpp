/*
 * Turns a failed local service start into one line of window text.
 */
#include "app/local_service_notice.h"

QString LocalServiceNotice(const LocalServiceStart& start) {
    if (start.state != LocalServiceStart::State::Failed) return {};
    return QStringLiteral("本地替身服务未能启动：") + QString::fromStdString(start.problem);
}

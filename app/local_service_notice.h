// What the window tells about the stand-in of a build for a server on this machine.
#pragma once

#include <QString>

#include "generation/local_service.h"

// "本地替身服务未能启动：" and the reason when `start` failed; empty otherwise.
QString LocalServiceNotice(const LocalServiceStart& start);

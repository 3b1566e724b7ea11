// window_shot DISPLAY TITLE OUTPUT.png [--close]
//
// Waits up to 60 seconds for the top-level window titled TITLE on the X display DISPLAY (":N")
// to be shown, saves what the display shows of it to OUTPUT.png and prints the path; with
// --close it then asks the window to close, as a window manager's close button does. Exits 1
// when there is no such window or the picture cannot be saved. For checks that look at a
// program run in a process of its own (scripts/package).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <QImage>
#include <QString>

#include "x_window.h"

int main(int argc, char** argv) {
    const bool close = argc == 5 && std::strcmp(argv[4], "--close") == 0;
    if (argc != 4 && !close) {
        std::fprintf(stderr, "usage: %s DISPLAY TITLE OUTPUT.png [--close]\n", argv[0]);
        return 2;
    }
    app_test::XDisplay display(argv[1]);
    if (!display.Connected()) {
        std::fprintf(stderr, "cannot connect to the display %s\n", argv[1]);
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    unsigned long window = 0;
    std::optional<app_test::XDisplay::Geometry> geometry;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!window) window = display.FindWindow(argv[2]);
        if (window) geometry = display.WindowGeometry(window);
        if (geometry && geometry->viewable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!geometry || !geometry->viewable) {
        std::fprintf(stderr, "no window titled \"%s\" is shown\n", argv[2]);
        return 1;
    }
    const QImage shot = display.Screenshot(window);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[3]))) {
        std::fprintf(stderr, "cannot save %s\n", argv[3]);
        return 1;
    }
    std::printf("%s\n", argv[3]);
    if (close) display.RequestClose(window);
    return 0;
}

// Another program's top-level window on an X display, seen through Xlib.
#pragma once

#include <QImage>

#include <optional>
#include <string>

// Xlib's display connection, declared under Xlib's own name.
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace app_test {

class XDisplay {
public:
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        bool viewable = false;
    };

    // Connects to display `name` (":N").
    explicit XDisplay(const std::string& name);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool Connected() const { return display_ != nullptr; }
    // The top-level window whose _NET_WM_NAME is `title`, or 0.
    unsigned long FindWindow(const std::string& title);
    std::optional<Geometry> WindowGeometry(unsigned long window);
    // What the display shows of the window.
    QImage Screenshot(unsigned long window);
    // Asks the window to close, as a window manager's close button does.
    void RequestClose(unsigned long window);

private:
    ::_XDisplay* display_ = nullptr;
};

}  // namespace app_test

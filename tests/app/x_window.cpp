// Qt's headers go before Xlib's, whose macros (Status, None, Bool) clash with them.
#include "x_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app_test {

namespace {

// A window of another program can go away between two requests about it (the program's
// start and end make and drop windows of their own): the request fails, and the caller sees a
// failed call instead of Xlib's default handler ending the test process.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XDisplay::XDisplay(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    XSetErrorHandler(IgnoreError);
}

XDisplay::~XDisplay() {
    if (display_) XCloseDisplay(display_);
}

unsigned long XDisplay::FindWindow(const std::string& title) {
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return 0;
    const Atom name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, rest = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display_, children[i], name, 0, 4096, False, utf8, &type, &format,
                               &items, &rest, &value) == Success &&
            value) {
            if (std::string(reinterpret_cast<char*>(value), items) == title) found = children[i];
            XFree(value);
        }
    }
    if (children) XFree(children);
    return found;
}

std::optional<XDisplay::Geometry> XDisplay::WindowGeometry(unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    return Geometry{attributes.x, attributes.y, attributes.width, attributes.height,
                    attributes.map_state == IsViewable};
}

QImage XDisplay::Screenshot(unsigned long window) {
    const std::optional<Geometry> geometry = WindowGeometry(window);
    if (!geometry) return {};
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(geometry->width),
                              static_cast<unsigned>(geometry->height), AllPlanes, ZPixmap);
    if (!image) return {};
    QImage shot(geometry->width, geometry->height, QImage::Format_RGB32);
    for (int y = 0; y < geometry->height; ++y) {
        for (int x = 0; x < geometry->width; ++x) {
            shot.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
        }
    }
    XDestroyImage(image);
    return shot;
}

void XDisplay::RequestClose(unsigned long window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &close);
    XFlush(display_);
}

}  // namespace app_test

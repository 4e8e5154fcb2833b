/*
 * Connects to an X server as an ordinary client and reads back another process's window: its
 * place, its title and the pixels on the screen. One connection, opened by the constructor and
 * closed by the destructor, serves the queries, so ok() must hold before they are called.
 * findWindow yields the id that title and requestClose take, and its position is in the root
 * coordinates that grab expects.
 */
#include "XDisplayProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

Display* dpy(void* connection) { return static_cast<Display*>(connection); }

// X errors (a window that vanished between query and use) are expected
// while the piece starts and stops; they must not end the test process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The process id a window states about itself, or nothing. With only-if-exists set, XInternAtom
// gives None as long as no client has made the atom, and then no window can carry the property.
std::optional<long> windowPid(Display* d, Window w) {
    Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return std::nullopt;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32) {
        // Xlib hands out format 32 items as an array of long, even where long has 64 bits, so
        // reading the data as a 32-bit type would be wrong.
        pid = *reinterpret_cast<long*>(data);
    }
    if (data) {
        XFree(data);
    }
    return pid;
}

} // namespace

XDisplayProbe::XDisplayProbe(const std::string& display) {
    // The handler belongs to the whole process, not to this connection, and stays in place after
    // the probe is gone.
    XSetErrorHandler(ignoreXError);
    connection = XOpenDisplay(display.c_str());
}

XDisplayProbe::~XDisplayProbe() {
    if (connection) {
        XCloseDisplay(dpy(connection));
    }
}

int XDisplayProbe::screenWidth() const { return DisplayWidth(dpy(connection), DefaultScreen(dpy(connection))); }

int XDisplayProbe::screenHeight() const { return DisplayHeight(dpy(connection), DefaultScreen(dpy(connection))); }

std::optional<XDisplayProbe::WindowState> XDisplayProbe::findWindow(pid_t pid) {
    Display* d = dpy(connection);
    Window root = DefaultRootWindow(d);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &rootReturn, &parent, &children, &count)) {
        return std::nullopt;
    }
    std::optional<WindowState> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        // An empty optional differs from every pid, so windows without the property are passed
        // over here too.
        if (windowPid(d, children[i]) != pid) {
            continue;
        }
        XWindowAttributes attributes;
        // Fails when the window vanished after XQueryTree listed it; the search then goes on with
        // the next child.
        if (!XGetWindowAttributes(d, children[i], &attributes)) {
            continue;
        }
        WindowState state;
        state.id = children[i];
        Window ignored = 0;
        // The attributes give a position relative to the parent, so the window's own origin (0, 0)
        // is translated to the root instead.
        XTranslateCoordinates(d, children[i], root, 0, 0, &state.x, &state.y, &ignored);
        state.width = attributes.width;
        state.height = attributes.height;
        state.viewable = attributes.map_state == IsViewable;
        state.overrideRedirect = attributes.override_redirect;
        found = state;
    }
    if (children) {
        XFree(children);
    }
    return found;
}

std::string XDisplayProbe::title(unsigned long window) {
    Display* d = dpy(connection);
    Atom name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length counts 32-bit units: 4096 of them are up to 16384 bytes of title.
    if (XGetWindowProperty(d, window, name, 0, 4096, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && format == 8) {
        text.assign(reinterpret_cast<char*>(data), count);
    }
    if (data) {
        XFree(data);
    }
    return text;
}

std::vector<std::uint8_t> XDisplayProbe::grab(int x, int y, int width, int height) {
    Display* d = dpy(connection);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, width, height, AllPlanes, ZPixmap);
    std::vector<std::uint8_t> rgb;
    if (!image) {
        return rgb;
    }
    rgb.reserve(std::size_t(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            unsigned long p = XGetPixel(image, column, row);
            // The shifts expect eight bits per channel with red on top: 0x102030 gives 0x10, 0x20,
            // 0x30.
            rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
            rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
            rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
        }
    }
    XDestroyImage(image);
    return rgb;
}

bool XDisplayProbe::requestClose(unsigned long window) {
    Display* d = dpy(connection);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(d, window, False, NoEventMask, &event);
    XFlush(d);
    // Non-zero says only that the event was sent; whether the window closes is up to its client.
    return sent != 0;
}

#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// What an X client sees of the piece's window: found by its process id,
// measured, photographed, and asked to close the way a window manager would.
class XDisplayProbe {
public:
    explicit XDisplayProbe(const std::string& display);
    ~XDisplayProbe();
    XDisplayProbe(const XDisplayProbe&) = delete;
    XDisplayProbe& operator=(const XDisplayProbe&) = delete;

    bool ok() const { return connection != nullptr; }
    int screenWidth() const;
    int screenHeight() const;

    struct WindowState {
        unsigned long id = 0;
        int x = 0;  // on the root window
        int y = 0;
        int width = 0;
        int height = 0;
        bool viewable = false;
        bool overrideRedirect = false;
    };
    // The top-level window of the process, if it has one.
    std::optional<WindowState> findWindow(pid_t pid);

    // The window's title (UTF-8), empty when it has none.
    std::string title(unsigned long window);

    // RGB bytes of a rectangle of the screen, row by row.
    std::vector<std::uint8_t> grab(int x, int y, int width, int height);

    // A WM_DELETE_WINDOW message: the close button of a window manager.
    bool requestClose(unsigned long window);

private:
    void* connection = nullptr;  // Display*; Xlib stays out of the header
};

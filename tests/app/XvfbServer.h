#pragma once
#include <string>
#include <sys/types.h>

// A private X server for one test: a pristine screen of the given size that
// no other test draws on. The display number is picked by the server itself.
class XvfbServer {
public:
    XvfbServer(int width, int height);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return !display.empty(); }
    const std::string& name() const { return display; }  // e.g. ":93"
    const std::string& error() const { return failure; }

private:
    pid_t pid = -1;
    std::string display;
    std::string failure;
};

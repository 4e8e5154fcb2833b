/*
 * Starts Xvfb as a child process and learns from a pipe which display number it chose. The
 * constructor blocks until the number's line is complete or the pipe ends, and leaves either
 * display or failure set. The destructor ends the server and reaps it.
 */
#include "XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

XvfbServer::XvfbServer(int width, int height) {
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the server program, which is given
    // descriptor 3.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 3);  // -displayfd writes the chosen number here
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setpgid(0, 0);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        failure = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        return;
    }
    // No deadline of its own: a loaded machine makes the server slow to
    // start, and one that cannot start exits, which ends the wait (EOF).
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char c;
        // Reads single bytes up to the newline, so "93\n" makes the display ":93"; end of file or
        // an error ends the loop as well.
        if (ready <= 0 || ::read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        failure = "Xvfb did not start (is it installed?)";
        return;
    }
    display = ":" + number;
}

XvfbServer::~XvfbServer() {
    // Also true when the server never came up, so that its exited process is reaped.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
}

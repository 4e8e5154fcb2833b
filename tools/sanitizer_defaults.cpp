// Linked into every executable of a sanitizer build, so that the settings
// hold however a program is started (the tests start the piece with an
// environment of their own).

#include <sys/syscall.h>
#include <unistd.h>

// alloc_dealloc_mismatch is off because the LLVM inside the GL driver
// (llvmpipe) frees its shader code buffers with free() after making them with
// operator new; ASan cannot suppress that by library, only as a whole.
//
// The programs (fogline, fogline-capture) close their X display at exit, and
// the GL driver's GLX side then drops two small blocks it still holds; they
// are allocated where no stack can be taken past the sanitizer's own calloc,
// so no suppression can name them. The programs' leak check at exit is off;
// the test programs keep theirs, and they build, run and destroy the same
// app in-process (their display stays open, so the driver's blocks stay
// reachable there).
extern "C" const char* __asan_default_options() {
    // Called while the sanitizer starts up: no intercepted library calls.
    char self[4096];
    // readlink() itself is intercepted, and its interceptor is not set up yet.
    const ssize_t n = ::syscall(SYS_readlink, "/proc/self/exe", self, sizeof self);
    ssize_t base = n;
    while (base > 0 && self[base - 1] != '/') --base;
    const char prefix[] = "fogline";  // fogline, fogline-capture, ...; not the test_* programs
    bool isPiece = n > 0 && n - base >= ssize_t(sizeof prefix - 1);
    for (ssize_t i = 0; isPiece && i < ssize_t(sizeof prefix - 1); ++i) isPiece = self[base + i] == prefix[i];
    return isPiece ? "strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
                     "alloc_dealloc_mismatch=0:detect_leaks=0"
                   : "strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:"
                     "alloc_dealloc_mismatch=0:detect_leaks=1";
}

extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

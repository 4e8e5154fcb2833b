#!/usr/bin/env python3
"""Save-to-screen latency of `fogline --live`: the time from a saved lens
grade to the window showing it, read off the X server (ctypes on libX11).

    python3 tools/live-latency.py build/fogline [saves] [WxH]

Needs DISPLAY (an Xvfb without a window manager: the window sits at 0,0).
Each save is a lens grade of another flat colour and a text of its own, so
that each is tried as a new text is. Prints each latency, the median in seconds, the frame time (from a picture
that changes at every frame) and the median in frames; then the longest
frame while a trial runs: the longest the picture stands still after
saving an overlay whose trial takes seconds (a loop that the child's frame
limit refuses), over three such saves, beside the longest over as long a
time with no trial (what the machine's load does by itself)."""
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
ZPixmap = 2


def lens(r, g, b, n=0):
    v = lambda c: "1000.0" if c else "-1000.0"
    # The number makes each save a text of its own, which is tried anew.
    return "// save %d\nvoid main() {\n    gl_FragColor = vec4(%s, %s, %s, 1000.0);\n}\n" % (n, v(r), v(g), v(b))


def main():
    program = os.path.abspath(sys.argv[1])
    saves = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    size = sys.argv[3] if len(sys.argv) > 3 else "320x180"
    w, h = (int(n) for n in size.split("x"))
    display = x11.XOpenDisplay(None)
    root = x11.XDefaultRootWindow(display)

    def pixel():
        image = x11.XGetImage(display, root, w // 2, h // 2, 1, 1, 0xFFFFFFFF, ZPixmap)
        if not image:
            return None
        value = x11.XGetPixel(image, 0, 0) & 0xFFFFFF
        x11.XDestroyImage(image)
        return value

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "lens.frag")
        with open(path, "w") as f:
            f.write(lens(1, 1, 1))
        env = dict(os.environ, ALSOFT_DRIVERS="null")
        piece = subprocess.Popen([program, "--live", folder, "--size", size, "--window", size], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            colours = [((1, 0, 0), 0xFF0000), ((0, 1, 0), 0x00FF00)]
            deadline = time.monotonic() + 60
            while pixel() != 0xFFFFFF:
                if time.monotonic() > deadline:
                    sys.exit("live-latency: the window never showed the first picture")
                time.sleep(0.05)
            latencies = []
            for n in range(saves):
                rgb, want = colours[n % 2]
                time.sleep(0.5)
                start = time.monotonic()
                with open(path, "w") as f:
                    f.write(lens(*rgb, n=n + 1))
                while pixel() != want:
                    if time.monotonic() - start > 60:
                        sys.exit("live-latency: a save never reached the screen")
                    time.sleep(0.002)
                latencies.append(time.monotonic() - start)
                print("%.3f" % latencies[-1], flush=True)
            # The frame time: a lens grade that changes with the time changes
            # the picture at every frame.
            with open(path, "w") as f:
                f.write("uniform float time;\nvoid main() {\n    gl_FragColor = vec4(fract(time * 0.1));\n}\n")
            time.sleep(3)
            changes, last, start = 0, pixel(), time.monotonic()
            while time.monotonic() - start < 5:
                now = pixel()
                changes += now != last
                last = now
                time.sleep(0.002)
            frame = 5 / max(changes, 1)
            median = statistics.median(latencies)
            print("median %.3f s over %d saves at %s; frame time %.3f s; median %.1f frames" %
                  (median, saves, size, frame, median / frame))
            # The longest frame while a trial runs: the picture keeps
            # changing at every frame unless something holds the frame loop.
            def longest_still(seconds):
                longest, last, changed, start = 0.0, pixel(), time.monotonic(), time.monotonic()
                while time.monotonic() - start < seconds:
                    now = pixel()
                    if now != last:
                        longest = max(longest, time.monotonic() - changed)
                        changed, last = time.monotonic(), now
                    time.sleep(0.002)
                return max(longest, time.monotonic() - changed)

            # The same span with no trial, for what the machine's load alone does.
            quiet = longest_still(8)
            print("longest frame with no trial: %.3f s" % quiet, flush=True)
            body = "a = sin(a * 1.7 + 0.3); " * 500
            stills = []
            for n in range(3):
                with open(os.path.join(folder, "overlay.frag"), "w") as f:
                    f.write("uniform float time;\nvoid main() {\n    float a = time + %d.0;\n"
                            "    for (int i = 0; i < 1000000; ++i) { %s}\n    gl_FragColor = vec4(a);\n}\n" % (n, body))
                stills.append(longest_still(8))
                print("longest frame while trial %d ran: %.3f s" % (n + 1, stills[-1]), flush=True)
            print("longest frame while a trial runs: %.3f s (of %s); with none %.3f s; frame time %.3f s" %
                  (max(stills), ", ".join("%.3f" % s for s in stills), quiet, frame))
        finally:
            piece.terminate()
            piece.wait()


if __name__ == "__main__":
    main()

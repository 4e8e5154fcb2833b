/*
 * Carries calls between the C++ program and the browser page: the EM_JS blocks hold the
 * JavaScript, and the ofWeb functions below wrap them in C++ types. Text goes out as UTF-8 that is
 * decoded during the call; the blocks that return text allocate it with _malloc, and the C++ side
 * copies and frees it. The pause and audio calls share two objects kept on Module, the audio
 * context and the pause record, and may start in either order, since each picks up what the other
 * has already stored.
 */
#include "ofWebPage.h"

#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Being local to the function, the list is built at the first call, whatever the order in which
// other files' globals are initialised.
std::vector<std::uint64_t>& drivenUpdates() {
    static std::vector<std::uint64_t> updates;
    return updates;
}

}  // namespace

// The page's hooks are optional: a page without them still runs the piece.
EM_JS(char*, fogline_page_parameter, (const char* name), {
    var value = new URLSearchParams(location.search).get(UTF8ToString(name));
    if (value === null) return 0;
    var size = lengthBytesUTF8(value) + 1;
    var text = _malloc(size);
    stringToUTF8(value, text, size);
    return text;
});

// Each parameter's name and value as UTF-8 with its length before it (a
// 32-bit count first), so that a decoded %00 does not end a text.
EM_JS(std::uint8_t*, fogline_page_parameters, (), {
    var encoder = new TextEncoder();
    var parts = [];
    var size = 4;
    new URLSearchParams(location.search).forEach(function(value, name) {
        var pair = [ encoder.encode(name), encoder.encode(value) ];
        // Two 4-byte lengths and the encoded bytes: "a=bc" adds 8 + 1 + 2 = 11, which with the
        // leading count makes a block of 15 bytes.
        size += 8 + pair[0].length + pair[1].length;
        parts.push(pair);
    });
    var memory = _malloc(size);
    var view = new DataView(HEAPU8.buffer, memory, size);
    view.setUint32(0, parts.length, true);
    var at = 4;
    parts.forEach(function(pair) {
        pair.forEach(function(bytes) {
            // After a one-byte name the next length starts at an offset that is no multiple of
            // four. DataView can write there, which a HEAPU32 index could not; `true` asks for
            // little-endian, the order in which WebAssembly memory is read back.
            view.setUint32(at, bytes.length, true);
            HEAPU8.set(bytes, memory + at + 4);
            at += 4 + bytes.length;
        });
    });
    return memory;
});

EM_JS(void, fogline_page_report, (const char* state, const char* message), {
    if (Module.foglineReport) Module.foglineReport(UTF8ToString(state), UTF8ToString(message));
});

// slice copies the bytes out of the heap, so the page can keep the picture after the C++ vector is
// gone or the memory has grown.
EM_JS(void, fogline_page_still, (const std::uint8_t* rgba, int length, int width, int height, double msPerUpdate), {
    if (Module.foglineStill) Module.foglineStill(HEAPU8.slice(rgba, rgba + length), width, height, msPerUpdate);
});

// The page's pauses: hidden (another tab, a minimised window) or frozen (the
// browser's lifecycle). Counted, and while one lasts the sound's audio
// context is held: emscripten's OpenAL stops feeding a hidden page's sound
// and, shown again, skips what it did not feed; held, the music keeps its
// place and plays on from there.
EM_JS(int, fogline_page_pause_count, (), {
    if (!Module.foglinePauses) {
        // The first call makes the record and registers the listeners, so counting and holding
        // start with it; later calls only read the count. An audio context that
        // fogline_page_watch_audio has already stored is taken over here.
        var pauses = Module.foglinePauses =
            {count : 0, frozen : false, held : false, context : Module.foglineAudioContext || null};
        pauses.update = function() {
            var context = pauses.context;
            if (!context) return;
            if (document.visibilityState == 'hidden' || pauses.frozen) {
                // Only a running context is marked as held. One still waiting for the user to act
                // stays unmarked, so showing the page again does not try to start it.
                if (context.state == 'running') {
                    pauses.held = true;
                    context.suspend();
                }
            } else if (pauses.held) {
                // Reached only when the page is neither hidden nor frozen, so the end of one of
                // two overlapping pauses does not start the sound early.
                pauses.held = false;
                context.resume();
            }
        };
        var change = function(frozen) {
            return function() {
                // visibilitychange passes null and leaves the flag alone, because update reads the
                // visibility from the document itself.
                if (frozen != null) pauses.frozen = frozen;
                // Both ends of a pause count: hiding the page and showing it again adds 2. A
                // changed count therefore tells that a pause began or ended, not how many there
                // were.
                pauses.count++;
                pauses.update();
            };
        };
        document.addEventListener('visibilitychange', change(null));
        document.addEventListener('freeze', change(true));
        document.addEventListener('resume', change(false));
    }
    return Module.foglinePauses.count;
});

// OpenAL's context is emscripten's; its audio context is reached through it.
EM_JS(void, fogline_page_watch_audio, (), {
    var context = typeof AL !== 'undefined' && AL.currentCtx ? AL.currentCtx.audioCtx : null;
    Module.foglineAudioContext = context;
    if (Module.foglinePauses) {
        Module.foglinePauses.context = context;
        // The page may already be hidden or frozen when the context becomes known; without this
        // call a running one would play on until the next page event.
        Module.foglinePauses.update();
    }
    if (!Module.foglineReport) return;
    if (!context) {
        Module.foglineReport('audio', 'none');
        return;
    }
    Module.foglineReport('audio', context.state);
    context.addEventListener('statechange', function() { Module.foglineReport('audio', context.state); });
});

// The result indexes the table in ofWebAudioState, so the two must change together. A context in a
// state other than running gives 1.
EM_JS(int, fogline_page_audio_state, (), {
    var context = Module.foglineAudioContext;
    if (!context) return 0;
    return context.state == 'running' ? 2 : 1;
});

// A request made while the page is hidden or frozen is dropped, as it would undo the hold; a held
// context is resumed by the pause record's update. The empty catch absorbs the browser's refusal,
// which arrives as a rejected promise.
EM_JS(void, fogline_page_resume_audio, (), {
    var context = Module.foglineAudioContext;
    var pauses = Module.foglinePauses;
    if (!context || context.state != 'suspended') return;
    if (pauses && (document.visibilityState == 'hidden' || pauses.frozen)) return;
    context.resume().catch(function(){});
});

// A missing canvas or no current GL context counts as lost too, so callers need no separate check
// for them.
EM_JS(int, fogline_page_context_lost, (), {
    var context = Module.canvas && GL.currentContext ? GL.currentContext.GLctx : null;
    return !context || context.isContextLost() ? 1 : 0;
});

// The pointers are byte addresses and HEAP32 is indexed by 4-byte elements, hence the shift:
// address 4096 is element 1024. Without a canvas both sizes are 0.
EM_JS(void, fogline_page_canvas_buffer_size, (int* width, int* height), {
    HEAP32[width >> 2] = Module.canvas ? Module.canvas.width : 0;
    HEAP32[height >> 2] = Module.canvas ? Module.canvas.height : 0;
});

// Straight on the canvas: emscripten's GLFW would size it to the screen
// while the page is full screen.
EM_JS(void, fogline_page_set_canvas_buffer_size, (int width, int height), {
    var canvas = Module.canvas;
    if (!canvas) return;
    if (canvas.width != width) canvas.width = width;
    if (canvas.height != height) canvas.height = height;
});

// emscripten never hands out a name twice (a counter gives them), so its
// tables' entries of a lost context can go: deleting one is then a no-op
// instead of a WebGL error about an object of another context.
EM_JS(void, fogline_page_forget_lost_objects, (), {
    [
        'buffers', 'programs', 'framebuffers', 'renderbuffers', 'textures', 'shaders', 'vaos', 'queries', 'samplers',
        'transformFeedbacks', 'syncs'
    ]
        .forEach(function(name) {
            // A table that GL does not have is skipped. Entries are nulled in place, so the array
            // keeps its length and the names keep their positions.
            var table = GL[name];
            if (table)
                for (var i = 0; i < table.length; i++) table[i] = null;
        });
});

EM_JS(void, fogline_page_picture_time, (double seconds), {
    if (Module.foglinePictureTime) Module.foglinePictureTime(seconds);
});

EM_JS(void, fogline_page_measure, (const char* name, double start), {
    if (typeof performance.measure === 'function') {
        try {
            // `start` must be on performance.now()'s clock: a start of 100 recorded at 116 makes a
            // span of 16 ms.
            performance.measure(UTF8ToString(name), {start: start, end: performance.now()});
        } catch (e) {
            // A browser without User Timing's options only loses the record.
        }
    }
});

EM_JS(void, fogline_page_leave_full_screen, (), {
    if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen().catch(function() {});
});

EM_JS(void, fogline_page_toggle_full_screen, (), {
    if (document.fullscreenElement) {
        if (document.exitFullscreen) document.exitFullscreen().catch(function() {});
    } else if (document.documentElement.requestFullscreen) {
        // The whole document goes full screen rather than the canvas alone, so the page's other
        // elements can still show. Browsers refuse a request that does not come from a user's
        // action; the page then stays as it was.
        document.documentElement.requestFullscreen().catch(function() {});
    }
});

// Read from the document instead of remembered, so that leaving through the browser's own controls
// is noticed.
EM_JS(int, fogline_page_is_full_screen, (), { return document.fullscreenElement ? 1 : 0; });

EM_JS(void, fogline_page_frame_drawn, (), {
    if (Module.foglineFrame) Module.foglineFrame();
});

EM_JS(int, fogline_page_software_renderer, (), { return Module.foglineSoftwareRenderer ? 1 : 0; });

EM_JS(void, fogline_page_canvas_pixels, (int* width, int* height), {
    var canvas = Module.canvas;
    var scale = window.devicePixelRatio || 1;
    HEAP32[width >> 2] = canvas ? Math.round(canvas.clientWidth * scale) : 0;
    HEAP32[height >> 2] = canvas ? Math.round(canvas.clientHeight * scale) : 0;
});

EM_JS(void, fogline_page_set_title, (const char* title), {
    var text = UTF8ToString(title);
    document.title = text ? text : 'Fogline';
});

std::optional<std::string> ofWebPageParameter(const std::string& name) {
    char* value = fogline_page_parameter(name.c_str());
    // Null means the name is absent; an empty value comes back as allocated, empty text. Of a
    // repeated name, the first value is returned.
    if (!value) return std::nullopt;
    std::string text(value);
    std::free(value);
    return text;
}

std::vector<std::pair<std::string, std::string>> ofWebPageParameters() {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::uint8_t* memory = fogline_page_parameters();
    if (!memory) return parameters;
    // Copies the four bytes instead of reading through a cast pointer, because the lengths may
    // stand at unaligned addresses.
    const auto word = [](const std::uint8_t* at) {
        std::uint32_t value = 0;
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    const std::uint8_t* at = memory;
    const std::uint32_t count = word(at);
    at += 4;
    // Each call reads one length and its text and moves `at` past both, so the calls must follow
    // the order of writing.
    auto text = [&] {
        const std::uint32_t length = word(at);
        std::string read(reinterpret_cast<const char*>(at + 4), length);
        at += 4 + length;
        return read;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        // The name is read in a statement of its own: C++ leaves the order of evaluating arguments
        // open, and two text() calls in one argument list could swap name and value.
        std::string name = text();
        parameters.emplace_back(std::move(name), text());
    }
    std::free(memory);
    return parameters;
}

void ofWebSetDrivenUpdates(std::vector<std::uint64_t> clockNanos) { drivenUpdates() = std::move(clockNanos); }
const std::vector<std::uint64_t>& ofWebDrivenUpdates() { return drivenUpdates(); }

void ofWebReport(const std::string& state, const std::string& message) {
    fogline_page_report(state.c_str(), message.c_str());
}

void ofWebShowStill(const std::vector<std::uint8_t>& rgba, int width, int height, double millisecondsPerUpdate) {
    fogline_page_still(rgba.data(), static_cast<int>(rgba.size()), width, height, millisecondsPerUpdate);
}

void ofWebMeasure(const std::string& name, double startMs) { fogline_page_measure(name.c_str(), startMs); }

void ofWebWatchAudio() { fogline_page_watch_audio(); }

void ofWebLeaveFullScreen() { fogline_page_leave_full_screen(); }
void ofWebToggleFullScreen() { fogline_page_toggle_full_screen(); }
bool ofWebIsFullScreen() { return fogline_page_is_full_screen() != 0; }
void ofWebFrameDrawn() { fogline_page_frame_drawn(); }
int ofWebPauseCount() { return fogline_page_pause_count(); }
void ofWebPictureTime(double seconds) { fogline_page_picture_time(seconds); }
std::string ofWebAudioState() {
    static const char* const states[] = {"none", "suspended", "running"};
    return states[fogline_page_audio_state()];
}
void ofWebResumeAudio() { fogline_page_resume_audio(); }
bool ofWebContextLost() { return fogline_page_context_lost() != 0; }
void ofWebCanvasBufferSize(int* width, int* height) { fogline_page_canvas_buffer_size(width, height); }
// A dimension that already fits is not assigned again, because setting a canvas's width or height
// clears it even when the value is the same.
void ofWebSetCanvasBufferSize(int width, int height) { fogline_page_set_canvas_buffer_size(width, height); }
void ofWebForgetLostObjects() { fogline_page_forget_lost_objects(); }
bool ofWebSoftwareRenderer() { return fogline_page_software_renderer() != 0; }
void ofWebCanvasPixels(int* width, int* height) { fogline_page_canvas_pixels(width, height); }
void ofWebSetTitle(const std::string& title) { fogline_page_set_title(title.c_str()); }

#include "ofWebPage.h"

#include <emscripten.h>

#include <cstdlib>
#include <utility>

namespace {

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

EM_JS(void, fogline_page_report, (const char* state, const char* message), {
    if (Module.foglineReport) Module.foglineReport(UTF8ToString(state), UTF8ToString(message));
});

EM_JS(void, fogline_page_still, (const std::uint8_t* rgba, int length, int width, int height, double msPerUpdate), {
    if (Module.foglineStill) Module.foglineStill(HEAPU8.slice(rgba, rgba + length), width, height, msPerUpdate);
});

// OpenAL's context is emscripten's; its audio context is reached through it.
EM_JS(void, fogline_page_watch_audio, (), {
    var context = typeof AL !== 'undefined' && AL.currentCtx ? AL.currentCtx.audioCtx : null;
    if (!Module.foglineReport) return;
    if (!context) {
        Module.foglineReport('audio', 'none');
        return;
    }
    Module.foglineReport('audio', context.state);
    context.addEventListener('statechange', function() { Module.foglineReport('audio', context.state); });
});

EM_JS(void, fogline_page_measure, (const char* name, double start), {
    if (typeof performance.measure === 'function') {
        try {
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
        document.documentElement.requestFullscreen().catch(function() {});
    }
});

EM_JS(int, fogline_page_is_full_screen, (), { return document.fullscreenElement ? 1 : 0; });

EM_JS(void, fogline_page_frame_drawn, (), {
    if (Module.foglineFrame) Module.foglineFrame();
});

EM_JS(int, fogline_page_visibility_changes, (), {
    if (!Module.foglineVisibility) {
        var counter = Module.foglineVisibility = {changes : 0};
        document.addEventListener(
            'visibilitychange', function() { counter.changes++; });
    }
    return Module.foglineVisibility.changes;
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
    if (!value) return std::nullopt;
    std::string text(value);
    std::free(value);
    return text;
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
int ofWebVisibilityChanges() { return fogline_page_visibility_changes(); }
bool ofWebSoftwareRenderer() { return fogline_page_software_renderer() != 0; }
void ofWebCanvasPixels(int* width, int* height) { fogline_page_canvas_pixels(width, height); }
void ofWebSetTitle(const std::string& title) { fogline_page_set_title(title.c_str()); }

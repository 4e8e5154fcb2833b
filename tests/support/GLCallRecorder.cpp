#include "GLCallRecorder.h"

#include <epoxy/gl.h>

#include <cassert>
#include <cstdint>
#include <string>
#include <type_traits>

namespace {

GLCallRecorder* current = nullptr;

template <class T>
double asNumber(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        return static_cast<double>(value);
    } else if constexpr (std::is_pointer_v<T>) {
        return static_cast<double>(reinterpret_cast<std::uintptr_t>(value));
    } else {
        return 0.0;
    }
}

// The pointees the audit needs, read while the caller's memory is valid.
void capturePointees(GLCallRecorder::Call& call) {
    const std::string_view name = call.name;
    auto pointer = [&](std::size_t i) { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(call.args[i])); };
    if (name == "glLoadMatrixf" && call.args.size() == 1) {
        const auto* m = static_cast<const GLfloat*>(pointer(0));
        call.data.assign(m, m + 16);
    } else if (name.substr(0, 8) == "glDelete" && name.back() == 's' && call.args.size() == 2) {
        const auto* names = static_cast<const GLuint*>(pointer(1));
        for (int i = 0; i < static_cast<int>(call.args[0]); ++i) call.data.push_back(names[i]);
    }
}

// The part of every wrapper that does not depend on its signature; kept out
// of the template so that three thousand wrappers stay small.
void note(const char* name, const double* args, std::size_t count) {
    if (!current || !current->isRecording()) return;
    GLCallRecorder::Call call{name, std::vector<double>(args, args + count), {}};
    capturePointees(call);
    current->add(std::move(call));
}

// One wrapper per dispatch pointer. Epoxy first points each entry at a stub
// that resolves the driver's function on the first call and writes it into
// the pointer, but only while the pointer still holds the stub. So the
// wrapper puts back what it replaced for the duration of the call and picks
// up whatever the stub resolved.
template <auto Pointer>
struct Hook;

template <class R, class... A, R (**Pointer)(A...)>
struct Hook<Pointer> {
    using Function = R (*)(A...);
    static inline Function real = nullptr;
    static inline const char* name = nullptr;

    static R call(A... args) {
        const double values[sizeof...(A) + 1] = {asNumber(args)..., 0.0};
        note(name, values, sizeof...(A));
        *Pointer = real;
        struct Reinstall {
            ~Reinstall() {
                real = *Pointer;
                *Pointer = &call;
            }
        } reinstall;
        return real(args...);
    }

    static void install(const char* functionName) {
        name = functionName;
        real = *Pointer;
        *Pointer = &call;
    }

    static void remove() {
        if (*Pointer == &call) *Pointer = real;
    }
};

// gl_functions.inc lists FOGLINE_GL_FUNCTION(glName) for every entry point
// of epoxy's header; it is made from that header when the build is configured.
void installAll() {
#define FOGLINE_GL_FUNCTION(function) Hook<&epoxy_##function>::install(#function);
#include "gl_functions.inc"
#undef FOGLINE_GL_FUNCTION
}

void removeAll() {
#define FOGLINE_GL_FUNCTION(function) Hook<&epoxy_##function>::remove();
#include "gl_functions.inc"
#undef FOGLINE_GL_FUNCTION
}

}  // namespace

GLCallRecorder::GLCallRecorder() {
    assert(current == nullptr && "one GLCallRecorder at a time");
    current = this;
    installAll();
}

GLCallRecorder::~GLCallRecorder() {
    removeAll();
    current = nullptr;
}

void GLCallRecorder::add(Call call) { log.push_back(std::move(call)); }

GLCallRecorder* GLCallRecorder::active() { return current; }

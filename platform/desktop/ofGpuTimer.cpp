/*
 * Measures GL work either with a timer query or with glFinish and the steady clock. The
 * constructor settles the method, and begin(), end() and milliseconds() all branch on it. They
 * need the context that was current at construction.
 */
#include "ofGpuTimer.h"

#include <epoxy/gl.h>

ofGpuTimer::Method ofGpuTimer::bestMethod() {
    const bool available = epoxy_gl_version() >= 33 || epoxy_has_gl_extension("GL_ARB_timer_query");
    return available ? Method::TimerQuery : Method::Finish;
}

const char* ofGpuTimer::describe(Method method) {
    return method == Method::TimerQuery ? "GL timer queries (GL_TIME_ELAPSED)" : "glFinish around each measurement";
}

void ofGpuTimer::finish() { glFinish(); }

std::string ofGpuTimer::rendererDescription() {
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
    };
    return text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION);
}

ofGpuTimer::ofGpuTimer(Method method) : kind(method) {
    // Two fallbacks to Finish: the context lacks timer queries, or the query object cannot be
    // made.
    if (kind == Method::TimerQuery && bestMethod() == Method::Finish) kind = Method::Finish;
    if (kind == Method::TimerQuery) {
        query = ofGLQueryObject::create();
        if (!query) kind = Method::Finish;
    }
}

void ofGpuTimer::begin() {
    if (kind == Method::TimerQuery) {
        glBeginQuery(GL_TIME_ELAPSED, query.id());
    } else {
        glFinish();
        started = std::chrono::steady_clock::now();
    }
}

void ofGpuTimer::end() {
    if (kind == Method::TimerQuery) {
        glEndQuery(GL_TIME_ELAPSED);
    } else {
        // Without this wait the clock would stop while the GPU was still working.
        glFinish();
        stopped = std::chrono::steady_clock::now();
    }
    measured = true;
}

double ofGpuTimer::milliseconds() {
    if (!measured) return 0.0;
    if (kind == Method::Finish) return std::chrono::duration<double, std::milli>(stopped - started).count();
    GLuint64 nanos = 0;
    // GL_QUERY_RESULT blocks until the GPU has finished; 2,500,000 ns then gives 2.5 ms.
    glGetQueryObjectui64v(query.id(), GL_QUERY_RESULT, &nanos);
    return static_cast<double>(nanos) / 1.0e6;
}

#pragma once
// The GL header of the backend being built: OpenGL through libepoxy on the
// desktop, WebGL2 (OpenGL ES 3.0) through emscripten in a browser. The
// platform's shared sources include this instead of either.
#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>

// Desktop enumerants that shared code names (in switches, and in state only
// the fixed-function pipeline has). WebGL never reports them, and the web
// backend never hands them to GL: it keeps that state on the CPU.
#define GL_TEXTURE_RECTANGLE 0x84F5
#define GL_TEXTURE_BINDING_RECTANGLE 0x84F6
#define GL_MAX_TEXTURE_UNITS 0x84E2
#define GL_MODULATE 0x2100
#define GL_GEOMETRY_SHADER 0x8DD9
#define GL_SAMPLER_1D 0x8B5D
#define GL_SAMPLER_1D_SHADOW 0x8B61
#define GL_SAMPLER_2D_RECT 0x8B63
#define GL_SAMPLER_2D_RECT_SHADOW 0x8B64

inline void ofGLClearDepth(double depth) { glClearDepthf(static_cast<float>(depth)); }

// Rectangle textures exist only on the desktop.
constexpr bool ofGLHasRectangleTextures = false;
#else
#include <epoxy/gl.h>

inline void ofGLClearDepth(double depth) { glClearDepth(depth); }

constexpr bool ofGLHasRectangleTextures = true;
#endif

#pragma once
// The few OpenGL enumerants that code outside platform/ names (internal formats,
// texture targets, shader stages). Spelled exactly as the GL headers spell them,
// so that a translation unit which also sees <epoxy/gl.h> gets an identical,
// silent redefinition; nothing outside platform/ includes a GL header.

#define GL_TEXTURE_2D 0x0DE1
#define GL_TEXTURE_RECTANGLE_ARB 0x84F5
#define GL_UNSIGNED_BYTE 0x1401
#define GL_FLOAT 0x1406
#define GL_RGB 0x1907
#define GL_RGBA 0x1908
#define GL_RGB8 0x8051
#define GL_RGBA8 0x8058
#define GL_RGBA32F 0x8814
#define GL_LINEAR 0x2601
#define GL_CLAMP_TO_EDGE 0x812F
#define GL_FRAGMENT_SHADER 0x8B30
#define GL_VERTEX_SHADER 0x8B31

#pragma once
// Where the two GL backends differ outside the state record: the desktop one
// (OpenGL 2.1, ofFixedFunction.cpp) and the web one (WebGL2, which has no
// fixed-function pipeline; platform/web/ofWebGL2Pipeline.cpp).
#include <string>

// The text a stage is compiled from. The web backend adds the precision line
// that OpenGL ES requires of a fragment text which has none.
std::string ofGLStageSource(int type, const std::string& source);

// Called before a program is linked. A program without a vertex stage gets
// the web backend's own, which places the platform's vertices; OpenGL 2.1's
// fixed-function vertex stage needs nothing.
void ofGLPrepareLink(unsigned program, bool hasVertexStage);

// RGBA floats of the texture, bound on unit 0, row 0 first.
void ofGLReadTexture(int target, unsigned id, int width, int height, float* pixels);

#pragma once
// Helpers of the GL state record, shared by its common part and by each
// backend's fixed-function part.
#include "ofGL.h"
#include "ofGLStateRecord.h"

#include <optional>

namespace ofGLRecordDetail {

// Slot of a texture target in a unit's record; -1 for targets not recorded.
inline int targetSlot(int target) {
    switch (target) {
    case GL_TEXTURE_2D: return 0;
    case GL_TEXTURE_RECTANGLE: return 1;
    default: return -1;
    }
}

inline GLenum bindingQuery(int target) {
    return target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D;
}

inline bool recordedUnit(int unit) { return unit >= 0 && unit < ofGLStateRecord::recordedUnits; }

inline GLint queryInteger(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

template <class T>
bool holds(const std::optional<T>& held, const T& value) {
    return held && *held == value;
}

}  // namespace ofGLRecordDetail

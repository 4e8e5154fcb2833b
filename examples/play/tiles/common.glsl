// Put before every pass of the folder.
vec2 rotate(vec2 p, float a) {
    return mat2(cos(a), sin(a), -sin(a), cos(a)) * p;
}

#version 300 es
// The keyboard: hold the arrows to move the square, Space toggles its
// colour. texelFetch(iChannel0, ivec2(code, row), 0): row 0 the key is
// down, row 1 it went down this frame, row 2 toggled at each press.
#pragma input iChannel0 keyboard

float key(int code, int row) {
    return texelFetch(iChannel0, ivec2(code, row), 0).x;
}

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 p = (fragCoord - 0.5 * iResolution.xy) / iResolution.y;
    vec2 offset = 0.25 * vec2(key(39, 0) - key(37, 0), key(38, 0) - key(40, 0));
    float inside = step(max(abs(p.x - offset.x), abs(p.y - offset.y)), 0.1);
    vec3 colour = key(32, 2) > 0.5 ? vec3(0.2, 0.9, 0.4) : vec3(0.9, 0.3, 0.2);
    fragColor = vec4(mix(vec3(0.05), colour, inside), 1.0);
}

// An image of the folder, upright at uv = fragCoord / iResolution; here
// turned and repeated. GLSL 3.30, with texture() and an out colour.
#version 330
#pragma input iChannel0 tiles.png

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 p = (fragCoord - 0.5 * iResolution.xy) / iChannelResolution[0].y;
    p = rotate(p, 0.2 * iTime) * (1.5 + 0.5 * sin(0.5 * iTime));
    fragColor = vec4(texture(iChannel0, fract(p + 0.5)).rgb, 1.0);
}

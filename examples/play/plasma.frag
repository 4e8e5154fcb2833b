// One file, one pass: fogline-play examples/play/plasma.frag
void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 p = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
    float v = sin(3.0 * p.x + iTime) + sin(4.0 * p.y - 0.7 * iTime) + sin(5.0 * length(p) - 1.3 * iTime);
    vec3 colour = 0.5 + 0.5 * cos(vec3(0.0, 2.1, 4.2) + 1.5 * v + iTime * 0.2);
    fragColor = vec4(colour * smoothstep(1.6, 0.2, length(p)), 1.0);
}

// Sharp moving stripes; buffer-b blurs them, this very frame.
void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 p = fragCoord / iResolution.y;
    float stripes = step(0.5, fract(6.0 * (p.x + 0.3 * sin(p.y * 3.0 + iTime))));
    fragColor = vec4(vec3(stripes), 1.0);
}

// Its own previous frame, faded, under a dot that circles (or follows the
// pointer while a button is held): trails.
#pragma input iChannel0 self

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 uv = fragCoord / iResolution.xy;
    vec3 before = texture2D(iChannel0, uv).rgb * 0.97;
    vec2 centre = iMouse.z > 0.0 ? iMouse.xy
                                 : iResolution.xy * (0.5 + vec2(0.35 * cos(1.3 * iTime), 0.3 * sin(2.1 * iTime)));
    float spot = smoothstep(12.0, 6.0, length(fragCoord - centre));
    vec3 colour = 0.5 + 0.5 * cos(vec3(0.0, 2.0, 4.0) + iTime);
    fragColor = vec4(max(before, spot * colour), 1.0);
}

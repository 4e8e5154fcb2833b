// The music's spectrum as bars (the channel's row at y 0.25) and its
// waveform as a line (at 0.75); play.json says what iChannel0 reads.
void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 uv = fragCoord / iResolution.xy;
    float level = texture2D(iChannel0, vec2(uv.x, 0.25)).r;
    float wave = texture2D(iChannel0, vec2(uv.x, 0.75)).r;
    vec3 colour = uv.y < level ? mix(vec3(0.1, 0.3, 0.9), vec3(1.0, 0.3, 0.2), uv.y) : vec3(0.02);
    colour += smoothstep(0.01, 0.0, abs(uv.y - wave));
    fragColor = vec4(colour, 1.0);
}

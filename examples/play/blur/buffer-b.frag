// buffer-a runs before this pass: what it reads is buffer-a's result of this
// frame.
#pragma input iChannel0 buffer-a

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec3 sum = vec3(0.0);
    for (int i = -4; i <= 4; ++i) {
        for (int j = -4; j <= 4; ++j) {
            sum += texture2D(iChannel0, (fragCoord + 2.0 * vec2(i, j)) / iResolution.xy).rgb;
        }
    }
    fragColor = vec4(sum / 81.0, 1.0);
}

// The sharp stripes on the left, the blurred ones on the right.
#pragma input iChannel0 buffer-a
#pragma input iChannel1 buffer-b

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec2 uv = fragCoord / iResolution.xy;
    vec3 colour = uv.x < 0.5 ? texture2D(iChannel0, uv).rgb : texture2D(iChannel1, uv).rgb * vec3(1.0, 0.8, 0.5);
    fragColor = vec4(colour, 1.0);
}

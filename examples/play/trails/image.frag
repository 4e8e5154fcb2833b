#pragma input iChannel0 buffer-a

void mainImage(out vec4 fragColor, in vec2 fragCoord) {
    vec3 trails = texture2D(iChannel0, fragCoord / iResolution.xy).rgb;
    fragColor = vec4(pow(trails, vec3(0.8)), 1.0);
}

/*
 * Holds the overlay's fragment program and hands it to the base class as a single pass. For each
 * pixel the program turns a ray with time, tests the sphere lattice once along it, and either
 * writes opaque black or shades the point twice, with two different normals. The two shadings are
 * summed into a brightness that picks the hatch lines, and the result is added to the input
 * picture with a weight that grows with time. Everything that moves derives from the time uniform,
 * so the uniforms must be refreshed for the picture to change.
 */
#include "ofxFrontSide.h"

#include "ofGLConstants.h"
#include "ofxDemoUniforms.h"

namespace {

// Deliberate oddities that shape the picture and must stay as they are: the
// march takes a single step, the normal estimate adds its second samples
// (scaled by the point's own coordinates) instead of subtracting them, and
// the second light is black. Both normalize(gradient) and the black light's
// pow are left unguarded: where the field is flat (for one of the two
// normals that is most of the picture) or the base negative, the GPU
// decides. Mesa turns the NaNs into 0 at the clamps and folds the black
// light away.
const char* const overlayCode = R"(uniform float time;
uniform vec3 mouse;
uniform vec2 resolution;
uniform sampler2D tex0;

float ttime;
const int max_iterations = 1;
float stop_threshold = 0.001;
float grad_step = 0.01;
const float clip_far = 1000.0;
float stride = 8.0;
bool wiggle = true;
const float PI = 3.14159265359;
const float DEG_TO_RAD = PI / 180.0;
int mode = 0;

float dist_sphere(vec3 pos, float r) {
    return length(pos) - r;
}

float repeat(vec3 pos) {
    vec3 q = mod(pos, 1.0) - 0.5;
    if (mode == 0) {
        return -dist_sphere(q, 0.5);
    }
    return dist_sphere(q, 0.5);
}

float dist_field(vec3 pos) {
    return max(repeat(pos), 0.0);
}

vec3 gradient(vec3 pos) {
    vec3 dx = vec3(grad_step, 0.0, 0.0);
    vec3 dy = vec3(0.0, grad_step, 0.0);
    vec3 dz = vec3(0.0, 0.0, grad_step);
    return normalize(vec3(
        dist_field(pos + dx) + dist_field(pos - dx) * pos.x * 0.1,
        dist_field(pos + dy) + dist_field(pos - dy) * pos.y * 0.01,
        dist_field(pos + dz) + dist_field(pos - dz) * pos.z * 0.5));
}

vec3 shading(vec3 v, vec3 n, vec3 eye) {
    const float shininess = 2.8;
    vec3 lit = vec3(0.0);
    vec3 ev = normalize(v - eye);
    vec3 ref_ev = reflect(ev, n);

    vec3 light_pos = vec3(cos(ttime * 0.1) * 100.0, 0.0, -1.0 + v.z * 0.0001);
    vec3 light_color = vec3(n.z * 0.4, n.z * 0.49, n.z * 0.5);
    vec3 vl = normalize(light_pos - v);
    float diffuse = max(-1.0 + n.z * 0.8, dot(vl, n)) * 0.6;
    float specular = max(0.0, dot(vl, ref_ev)) * 0.8;
    specular = pow(specular, shininess);
    lit += light_color * (diffuse + specular);

    vec3 light_pos2 = vec3(100.0 - abs(cos(ttime * 0.1) * 200.0), 50.0 + abs(cos(ttime * 1.0) * 180.0), 10.0);
    vec3 light_color2 = vec3(0.0, 0.0, 0.0);
    vec3 vl2 = normalize(light_pos2 - v);
    float diffuse2 = max(-1.0, dot(vl2, n));
    float specular2 = max(-10.5 + sin(n.z * 0.1 * (ttime * ttime * 1.0)) * 25.0, dot(vl2, ref_ev));
    specular2 = pow(specular2, shininess);
    lit += light_color2 * (diffuse2 + specular2);
    return lit;
}

float ray_marching(vec3 origin, vec3 dir, float start, float end) {
    float depth = start;
    for (int i = 0; i < max_iterations; i++) {
        float dist = dist_field(origin + dir * depth) * ttime * 0.00035;
        if (dist < stop_threshold) {
            return depth;
        }
        depth += dist;
        if (depth >= end) {
            return end;
        }
    }
    return end;
}

vec3 ray_dir(float fov, vec2 size, vec2 pos) {
    vec2 xy = pos - size * 0.5;
    float cot_half_fov = tan((150.0 - fov * 0.5) * DEG_TO_RAD);
    float z = size.y * 0.5 * cot_half_fov;
    return normalize(vec3(xy, -z));
}

mat3 rotationXY(vec2 angle) {
    vec2 c = cos(angle);
    vec2 s = sin(angle);
    return mat3(c.y, 0.0, -s.y,
                s.y * s.x, c.x, c.y * s.x,
                s.y * c.x, -s.x, c.y * c.x);
}

void main() {
    ttime = time * 0.1;
    vec2 uv = gl_FragCoord.xy / resolution;
    vec3 dir = ray_dir(ttime * 0.001, resolution, uv * resolution);
    vec3 eye = vec3(0.0, 0.0, 0.0);
    mat3 rot = rotationXY(vec2(ttime, ttime));
    dir = rot * dir;
    eye = rot * eye;

    float depth = ray_marching(eye, dir, ttime, clip_far);
    if (depth >= clip_far) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec3 pos = eye + dir * depth;

    mode = 1;
    vec3 n = gradient(pos);
    vec4 oc1 = vec4(shading(pos * ttime * 0.001, n * 0.61, eye), 1.0);
    float vignette = 0.2 + 0.8 * pow(26.0 * uv.x * uv.y * (3.0 - uv.x) * (1.05 - uv.y), 0.55);
    oc1 *= vignette;
    vec4 oc2 = vec4(shading(pos, n * ttime * 0.4, eye), 1.0) * 1.2;
    oc1 += (oc1 + oc2 * 0.01) * -abs(cos(ttime * 0.3 + n.z * 90.1) * n.z * 0.1);
    oc1 = clamp(oc1, 0.0, 1.0) * 3.4 + pos.z * 0.00005;

    mode = 0;
    vec3 n2 = gradient(pos);
    vec4 oc3 = vec4(shading(pos, n2 * 0.8, eye), 1.0) * vignette;
    vec4 oc4 = vec4(shading(pos, n2 * ttime * 0.01, eye), 1.0) * 1.2;
    oc3 += (oc3 + oc4 * 0.01) * -abs(cos(ttime * 0.3 + n2.z * 500.1) * n2.z * 0.1);
    oc3 = clamp(oc3, 0.0, 1.0) * 2.0;

    vec3 sum = oc1.rgb + oc3.rgb;
    float v = dot(sum, sum) * n2.z * 0.1;

    vec2 p = gl_FragCoord.xy;
    if (wiggle) {
        p.x += floor(sin(gl_FragCoord.x * 0.08) * 2.0 + sin(gl_FragCoord.y * 0.01 + gl_FragCoord.x * 0.07));
    }
    p = mod(vec2(p.x + p.y, p.x - p.y), stride);
    float m = 1.0;
    m *= (v > 1.00 || p.x != 0.0) ? 1.0 : 0.0;
    m *= (v > 0.70 || p.y != 0.0) ? 1.0 : 0.0;
    m *= (v > 0.35 || p.x != stride / 2.0) ? 1.0 : 0.0;
    m *= (v > 0.18 || p.y != stride / 2.0) ? 1.0 : 0.0;
    m *= (v > 0.10 || p.x != stride / 4.0) ? 1.0 : 0.0;
    m *= (v > 0.02 || p.y != stride / 4.0) ? 1.0 : 0.0;

    vec4 sampleback = texture2D(tex0, uv);
    vec4 hatch = 0.1 * oc3.b * vec4(m * (3.0 - pos.z), m * (3.0 - pos.z), m * (3.0 - pos.z), 1.0);
    gl_FragColor = sampleback + (oc1 + oc3 + hatch) * (0.8 - uv.y * 0.1) * ttime * 0.02 + cos(uv.y + ttime) * 0.2;
}
)";

}  // namespace

// The program's global mode is state shared between its steps, so their order matters. It is 0
// during the march, 1 for the first normal and 0 again for the second. In mode 1 the field is zero
// inside the spheres, in mode 0 outside them, which gives the two shadings different flat regions.
// The hatch compares coordinates for equality, which works because sums and differences of pixel
// centres are whole numbers and floor keeps the wiggle whole. At v = 0.5 two of the six line tests
// can darken a pixel, those for 1.00 and 0.70.
ofxFrontSide::ofxFrontSide() {
    passes = 1;
    // The program's last line is not clamped: its cosine term alone swings between -0.2 and 0.2,
    // and the sum can pass 1. A float buffer keeps such values, where a normalized format would
    // cut them to 0..1.
    internalFormat = GL_RGBA32F;
    // With its single step the march returns either its start, ttime, or clip_far. The field is at
    // most 0.5 in mode 0, so at time 50 (ttime 5) the scaled distance is at most 0.5 * 5 * 0.00035
    // = 0.000875, under the 0.001 threshold, and every ray hits. From about time 57 on, rays that
    // land near a cell centre miss and turn black.
    fragmentCode = overlayCode;
}

// The shader divides by resolution and scales its overlay by ttime * 0.02, so both uniforms shape
// every lit pixel. At time 50 that factor is 0.1.
void ofxFrontSide::runPasses() { ofxRefreshDemoUniforms(program, width, height); }

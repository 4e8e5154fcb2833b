#pragma once
// The web backend's own GL objects (its quad, its vertex stage, its drawing
// program), made at first use in the current context.

// Lets them go, so that the next draw makes them again: after a lost
// context was given back.
void ofWebGLForgetPipeline();

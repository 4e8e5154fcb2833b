#include "ofxTuringPattern_B.h"

#include "ofxDepthBlur.h"

// Forty taps from -20 to +19 spacings, so the box leans half a spacing to
// the left. The spacing is fixed in pixels for a given relative row.
ofxTuringPattern_B::ofxTuringPattern_B()
    : ofxDemoEffect(ofxDepthBlur{'x', "40.0", "5.0", "4.0"}.code()) {}

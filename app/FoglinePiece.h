#pragma once
#include "ShaderFolder.h"
#include "ofApp.h"
#include "ofxRunPiece.h"

#include <memory>
#include <string>

// Fogline as a piece of its own framework: what its programs, fogline and
// fogline-capture, tell the framework's entry point it is. Without options
// it is the piece as it always was, full screen at 1920 x 1080.
ofxPieceSettings foglinePiece();

// The app for a run: an ofApp value-initialised (its width and height read
// 0 until setup()), rendering at the run's size; a capture leaves out the
// passes whose results nothing shows unless given --all-passes.
std::unique_ptr<ofBaseApp> makeFoglineApp(const ofxPieceRun& run);

// Its six programs, by file name, in chain order.
ofxPrograms foglinePrograms(ofBaseApp& app);
// The same as the files of a folder.
ShaderFolder foglineProgramFolder(ofApp& app, const std::string& folder);

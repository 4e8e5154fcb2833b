#pragma once

// fogline-play's main(): the piece found from its files, then run by the
// framework's entry point (ofxRunPiece) in a window, a live session or a
// capture. Returns the exit status.
int runPlay(int argc, char** argv);

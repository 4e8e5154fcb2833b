// fogline: the piece, started the way every piece on the framework is.
#include "FoglinePiece.h"

int main(int argc, char** argv) {
    // Its command line is read first; then the window is requested, the app
    // made (value-initialised) and handed to the main loop, in that order.
    return ofxRunPiece(argc, argv, foglinePiece(), makeFoglineApp, foglinePrograms);
}

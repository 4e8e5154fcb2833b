// fogline-capture: the piece rendered offline, as any piece on the framework
// renders with --capture.
#include "FoglinePiece.h"

int main(int argc, char** argv) {
    return ofxRunPieceCapture(argc, argv, foglinePiece(), makeFoglineApp, foglinePrograms);
}

/*
 * Hands the command line to runPlay and returns its status.
 */
#include "PlayRun.h"

int main(int argc, char** argv) { return runPlay(argc, argv); }

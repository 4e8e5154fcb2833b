#pragma once
#include <string>

// Builds a program from one stage's text off to the side and says whether it
// would work: compiled and linked in GL, not merely set up. On failure,
// *error is the first error line of the driver's log, as the driver wrote it.
// Logs nothing; needs the GL context current.
bool ofCheckShaderSource(int type, const std::string& source, std::string* error);

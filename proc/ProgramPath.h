#pragma once
#include <string>

// Where programs are found: below both running a child and running a
// program for its result, which each need it.

// The program as it would be run: a name with a slash as it is, else the
// first executable of that name in PATH's folders (an empty entry is the
// current folder; no PATH: /usr/local/bin:/usr/bin:/bin). Empty when none.
std::string findProgram(const std::string& name);

// True when the program can be found on PATH (or is a path to an executable).
bool programOnPath(const std::string& program);

// A program in this executable's folder.
std::string programBesideOwn(const std::string& name);

#pragma once
#include "ShaderFolder.h"
#include "ofxRunPiece.h"

#include <string>
#include <vector>

// A piece's named programs: the list it gives checked before anything of it
// runs, and what did not build said in its words.
namespace ProgramList {

// Each entry a plain file name in the folder ("rings.frag": no folder part,
// ending in .frag), given once, with an effect given once. False with *error
// naming the first entry that is not, in one line.
bool check(const ofxPrograms& programs, std::string* error);

// The list as the programs' folder takes it.
std::vector<ShaderFolder::Program> forFolder(const ofxPrograms& programs);

// While it lives, the listed effects build their programs without a log
// line of their own: builtInFailures() says what went wrong, once.
class QuietBuilds {
public:
    explicit QuietBuilds(const ofxPrograms& programs);
    ~QuietBuilds();
    QuietBuilds(const QuietBuilds&) = delete;
    QuietBuilds& operator=(const QuietBuilds&) = delete;

private:
    const ofxPrograms& programs;
};

// Why the program the effect runs did not build, in one line naming the
// file and the effect: "the program rings.frag (Rings) does not build:
// rings.frag:3:35: error: ..."; empty when it built.
std::string buildFailure(const ofxProgram& program);
// That line for each listed effect whose program did not build.
std::vector<std::string> builtInFailures(const ofxPrograms& programs);

// The effect's class as the program's code names it ("Rings").
std::string effectName(const ofxFXObject& effect);

}  // namespace ProgramList

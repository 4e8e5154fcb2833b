#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ofTexture;

// A GLSL program. Stages are compiled as they are set up and linked together
// by linkProgram(); problems are logged, never thrown.
class ofShader {
public:
    ofShader();
    ~ofShader();
    ofShader(const ofShader&) = delete;
    ofShader& operator=(const ofShader&) = delete;
    ofShader(ofShader&&) noexcept;
    ofShader& operator=(ofShader&&) noexcept;

    // Compiles a stage (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER). Include
    // directives (#pragma include "file") resolve against sourceDirectoryPath.
    // A stage that fails to compile is logged and still attached.
    bool setupShaderFromSource(int type, const std::string& source, const std::string& sourceDirectoryPath = "");
    // Reads the file, expands includes beside it, then as above.
    bool setupShaderFromFile(int type, const std::string& filename);
    // Reads path + ".vert" and path + ".frag", sets up what could be read, links.
    bool load(const std::string& path);

    // Succeeds when any stage was set up; caches the active uniforms.
    bool linkProgram();
    void unload();
    bool isLoaded() const;

    void begin() const;
    void end() const;

    // Nothing happens unless linked and the name is an active uniform; an
    // array's elements go by "name[i]".
    void setUniform1i(const std::string& name, int v) const;
    void setUniform1f(const std::string& name, float v) const;
    void setUniform2f(const std::string& name, float x, float y) const;
    void setUniform3f(const std::string& name, float x, float y, float z) const;
    void setUniform4f(const std::string& name, float x, float y, float z, float w) const;
    // Binds the texture on the unit (even for an inactive name) and leaves it
    // bound; sets the sampler when active; leaves unit 0 active.
    void setUniformTexture(const std::string& name, const ofTexture& texture, int textureLocation) const;

    // The first problem met setting up stages and linking since the last
    // unload(), as the log gives it; empty when there was none.
    const std::string& getError() const;
    // Whether those problems also go to the log (the default). A caller that
    // reports them itself turns it off and reads getError().
    void setLogErrors(bool log) { logErrors = log; }
    // Whether its uniforms carry a piece's state from one update to the
    // next (an effect's program; see ofContentOrigin.h). Takes effect at
    // the next link.
    void setHoldsState(bool holds) { holdsState = holds; }

    bool isUniformActive(const std::string& name) const;
    // The uniforms a setter was given with another type than the program
    // declares (which GL would refuse, so they keep their value), each once
    // a link: "uniform vec4 time, which is set as a float". For a caller
    // that knows the program by name to say so.
    std::vector<std::string> takeTypeMismatches() const;
    // The stage's text after include expansion; empty (and logged) if absent.
    std::string getShaderSource(int type) const;
    unsigned getProgram() const;

private:
    bool setupExpanded(int type, const std::string& source);
    void problem(const std::string& line);
    struct State;
    std::unique_ptr<State> state;
    bool logErrors = true;
    bool holdsState = false;
};

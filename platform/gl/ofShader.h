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

    bool isUniformActive(const std::string& name) const;
    // The stage's text after include expansion; empty (and logged) if absent.
    std::string getShaderSource(int type) const;
    unsigned getProgram() const;

private:
    bool setupExpanded(int type, const std::string& source);
    void problem(const std::string& line);
    struct State;
    std::unique_ptr<State> state;
    bool logErrors = true;
};

// Where the lines of an expanded text came from. Source 0 is the file itself,
// source k > 0 the k-th file included, with the source and line of the
// directive that included it.
struct ofShaderSourceMap {
    struct Source {
        std::string file;  // relative to the folder the includes are confined to, if any
        int parent = -1;
        int line = 0;
    };
    struct Line {
        int source = 0;
        int line = 0;
    };
    std::vector<Source> sources;
    std::vector<Line> lines;  // lines[i]: where line i + 1 of the expanded text came from
};

// A shader file's text with its include directives expanded. Nothing when the
// file or an include cannot be read or the includes loop; `readable` tells the
// file itself apart from what it includes, `error` says what went wrong.
// With confineTo, an include that resolves (through "..", symbolic links or
// an absolute name) outside that folder is refused, naming the directive
// only. With map, where each line of the result came from.
std::optional<std::string> ofLoadShaderText(const std::string& filename, bool& readable, std::string& error,
                                            const std::string& confineTo = "", ofShaderSourceMap* map = nullptr);

/*
 * Resolves a program's name to a path through PATH. findProgram() does the search, and
 * programOnPath() tests its answer again, because a name with a slash comes back unchecked.
 */
#include "ProgramPath.h"

#include "ofUtils.h"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    // The bound includes size() so that an empty last entry counts: with "/bin:" the second round
    // starts at 5, the size, and tries "./name".
    while (from <= dirs.size()) {
        std::size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        const std::string dir = to > from ? dirs.substr(from, to - from) : ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutable(candidate)) return candidate;
        from = to + 1;
    }
    return {};
}

bool programOnPath(const std::string& program) {
    const std::string found = findProgram(program);
    return !found.empty() && isExecutable(found);
}

std::string programBesideOwn(const std::string& name) {
    return ofGetExecutableDir() + "/" + name;
}

/*
 * Writes the body as a /bin/sh script and marks it executable; the stream closes within its own
 * statement, so the script can run at once.
 */
#include "FakeProgram.h"

#include <fstream>

namespace fs = std::filesystem;

fs::path writeFakeProgram(const fs::path& folder, const std::string& name, const std::string& body) {
    fs::create_directories(folder);
    const fs::path script = folder / name;
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return script;
}

/*
 * Adds up the memory a process and its descendants hold, as read from /proc: their resident pages,
 * plus the blocks of the memfd files they have open. treeOf() lists the processes first, and
 * heldKilobytes() then visits them. Processes may end meanwhile, so whatever cannot be read is
 * passed over.
 */
#include "HeldMemory.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Every process whose parent chain leads to root, root first.
std::vector<pid_t> treeOf(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The name in parentheses may itself hold spaces and parentheses, so the fields are read
        // after the last one: "42 (a b) S 7" leaves "S 7", hence parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents.push_back({static_cast<pid_t>(std::stol(name)), parent});
    }
    std::vector<pid_t> tree = {root};
    // By index, because the loop appends to tree: children found are visited in their turn, which
    // brings in grandchildren.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

}  // namespace

std::optional<long> heldKilobytes(pid_t root) {
    const long pageKb = sysconf(_SC_PAGESIZE) / 1024;
    long total = 0;
    bool any = false;
    // Keyed by device and inode, so that a file open through several descriptors or in several
    // processes counts once.
    std::set<std::pair<dev_t, ino_t>> counted;
    for (pid_t pid : treeOf(root)) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        std::ifstream statm(proc / "statm");
        long size = 0, resident = 0;
        if (!(statm >> size >> resident)) continue;
        any = true;
        total += resident * pageKb;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd.path(), linkError).string();
            if (linkError || target.rfind("/memfd:", 0) != 0) continue;
            struct stat st {};
            if (stat(fd.path().c_str(), &st) != 0 || !counted.insert({st.st_dev, st.st_ino}).second) continue;
            total += static_cast<long>(st.st_blocks) / 2;  // 512-byte blocks
        }
    }
    // No process could be read, which is not the same as holding 0.
    if (!any) return std::nullopt;
    return total;
}

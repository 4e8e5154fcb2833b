/*
 * Builds a snapshot of the machine's processes from the numbered folders in /proc. Processes may
 * end during the walk, so one whose stat file cannot be read or is too short is left out; if /proc
 * itself cannot be opened, the table is empty.
 */
#include "ProcessTable.h"

#include <filesystem>
#include <fstream>
#include <sstream>

std::vector<ProcessEntry> processTable() {
    std::vector<ProcessEntry> table;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string number = it->path().filename().string();
        if (number.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(it->path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // gone meanwhile
        // A name may itself hold parentheses, so it ends at the last one: "7 (a) b) S 1" gives the
        // name "(a) b)" and fields from S on.
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        ProcessEntry e;
        e.pid = std::stoi(number);
        e.name = line.substr(open, close - open + 1);
        // Counted from the state: parent 1, group 2, utime and stime 11 and
        // 12, cutime and cstime 13 and 14.
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;) fields.push_back(field);
        if (fields.size() < 15) continue;
        e.state = fields[0][0];
        e.parent = std::stoi(fields[1]);
        e.group = std::stoi(fields[2]);
        e.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
        e.reapedTicks = std::stoll(fields[13]) + std::stoll(fields[14]);
        table.push_back(e);
    }
    return table;
}

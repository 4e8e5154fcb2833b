#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

// One line of /proc/PID/stat, the fields the tests look at.
struct ProcessEntry {
    pid_t pid = 0;
    std::string name;      // "(ffmpeg)"
    char state = 0;        // 'Z' for a zombie
    pid_t parent = 0;
    pid_t group = 0;
    long long ticks = 0;          // processor time used, own
    long long reapedTicks = 0;    // and of children already reaped

    bool alive() const { return state != 'Z' && state != 'X'; }
};

// Every process of the machine, as /proc shows them now.
std::vector<ProcessEntry> processTable();

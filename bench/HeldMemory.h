#pragma once
#include <optional>

#include <sys/types.h>

// The memory a process and its descendants hold right now, as /proc shows
// it: resident pages, and the files in memory only (memfd) they have open,
// which no resident figure counts until they are mapped. Each such file is
// counted once however many of them hold it. nullopt when the process
// cannot be read (gone, or no /proc).
std::optional<long> heldKilobytes(pid_t root);

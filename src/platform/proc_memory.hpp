#pragma once
// What the kernel says about processes' memory, read from /proc: a process's footprint
// (its proportional share of the pages it maps, so shared libraries are not counted once per
// process), the children of a process by name, and the machine's memory.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kivo::proc {

// Bytes: "Pss" of /proc/<pid>/smaps_rollup, else "VmRSS" of /proc/<pid>/status; none for a
// process that is gone or cannot be read.
std::optional<std::uint64_t> footprint(pid_t pid);
// The live children of `parent` whose command name (/proc/<pid>/comm, at most 15 bytes)
// starts with `name`, in ascending pid order.
std::vector<pid_t> children_named(pid_t parent, std::string_view name);
// The machine's memory in bytes ("MemTotal" of /proc/meminfo).
std::optional<std::uint64_t> ram_total();

}  // namespace kivo::proc

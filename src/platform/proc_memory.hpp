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

// The command name the engine's web processes carry (clipped to 15 bytes by the kernel).
inline constexpr std::string_view kWebProcessName = "WebKitWebProces";
// The engine names no view's web process, so the interface's own windows note theirs as
// they start one: a window's web processes are those that were not children before its view
// was made and are after its first load was asked. Processes that are gone are forgotten.
void note_interface_processes(const std::vector<pid_t>& before, const std::vector<pid_t>& after);
// The noted processes still alive, in ascending pid order.
std::vector<pid_t> interface_processes();

}  // namespace kivo::proc

/*
 * Reads small text files under /proc for memory figures and parent links, and keeps a process-wide
 * set of noted pids. Reads that fail come back as an empty optional, so a process that ends midway
 * is skipped or gives no figure. The set is shared between threads and touched only under its
 * mutex; it grows from the difference of two child lists and is pruned whenever it is listed.
 */
#include "platform/proc_memory.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace kivo::proc {
namespace {

// The value of "<key>:   <number> kB" in a /proc file, in bytes.
std::optional<std::uint64_t> kib_line(const std::string& path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The length test comes first so that the index after the key is in range; requiring the colon
    // there keeps "Pss" from matching "Pss_Anon:".
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
    auto at = line.find_first_of("0123456789", key.size());
    if (at == std::string::npos) return std::nullopt;
    std::uint64_t kib = 0;
    auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), kib);
    if (ec != std::errc()) return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

// The parent pid of /proc/<pid>/stat: the field after the command name, whose parentheses
// may hold anything, so it is read from the last ')'.
std::optional<pid_t> parent_of(const std::string& dir) {
  std::ifstream in(dir + "/stat");
  std::string stat;
  std::getline(in, stat);
  auto close = stat.rfind(')');
  // In "12 (sh) S 1 0" the last ')' is at 6, so the parent pid starts at 10; a shorter line is
  // refused.
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  // ") S 1234 ..."
  auto at = close + 4;
  pid_t ppid = 0;
  auto [end, ec] = std::from_chars(stat.data() + at, stat.data() + stat.size(), ppid);
  if (ec != std::errc()) return std::nullopt;
  return ppid;
}

}  // namespace

std::optional<std::uint64_t> footprint(pid_t pid) {
  auto dir = "/proc/" + std::to_string(pid);
  // A Pss of 0 is still returned, as the test is on the optional and not on its number.
  if (auto pss = kib_line(dir + "/smaps_rollup", "Pss")) return pss;
  return kib_line(dir + "/status", "VmRSS");
}

std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto base = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, bad] = std::from_chars(base.data(), base.data() + base.size(), pid);
    // The whole name must be digits, which passes over entries such as "self".
    if (bad != std::errc() || end != base.data() + base.size()) continue;
    auto dir = entry.path().string();
    if (parent_of(dir) != parent) continue;
    std::ifstream in(dir + "/comm");
    std::string comm;
    std::getline(in, comm);
    if (comm.starts_with(name)) out.push_back(pid);
  }
  // Directory order is not pid order, and note_interface_processes searches such a list by halves.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<std::uint64_t> ram_total() { return kib_line("/proc/meminfo", "MemTotal"); }

namespace {

// Allocated once and never deleted, so threads still running at exit can lock it.
std::mutex& interface_lock() {
  static auto* m = new std::mutex();
  return *m;
}

std::set<pid_t>& interface_set() {
  static auto* s = new std::set<pid_t>();
  return *s;
}

}  // namespace

// `before` must be ascending: with {10, 12} before and {10, 12, 15} after, only 15 is added.
void note_interface_processes(const std::vector<pid_t>& before, const std::vector<pid_t>& after) {
  std::lock_guard lock(interface_lock());
  for (auto pid : after)
    if (!std::binary_search(before.begin(), before.end(), pid)) interface_set().insert(pid);
}

std::vector<pid_t> interface_processes() {
  std::lock_guard lock(interface_lock());
  auto& set = interface_set();
  for (auto it = set.begin(); it != set.end();) {
    std::error_code ec;
    if (!std::filesystem::exists("/proc/" + std::to_string(*it), ec)) it = set.erase(it);
    else ++it;
  }
  return {set.begin(), set.end()};
}

}  // namespace kivo::proc

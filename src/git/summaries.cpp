/*
 * Summarises repositories on a small pool of threads that all run the same lambda. The workers
 * share an atomic index to claim repositories, a slot per repository for results, and one
 * exception pointer. Slots are gathered by index after the join, so the output follows the input
 * order whichever worker finishes first. A failed status stays in its own entry as error text,
 * while an exception is rethrown to the caller and the results are dropped.
 */
#include "git/summaries.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "git/engine.hpp"
#include "git/runner.hpp"

namespace kivo::git {

std::size_t summary_threads(std::size_t n, unsigned processors) {
  // At most 8 git processes at once: enough to hide each one's start-up, few enough not
  // to swamp the machine on a project with hundreds of repositories.
  std::size_t t = processors == 0 ? 4 : std::clamp<std::size_t>(processors, 2, 8);
  // With 16 processors and 3 repositories the clamp gives 8 and this gives 3; with none it still
  // gives 1, and that worker returns at once.
  return std::max<std::size_t>(1, std::min(t, n));
}

std::vector<RepoInfo> repos_impl(const std::filesystem::path& root, const std::vector<FoundRepo>& found) {
  const std::size_t n = found.size();
  std::vector<std::optional<RepoInfo>> slots(n);
  std::mutex slots_mutex;
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  auto work = [&] {
    try {
      for (;;) {
        std::size_t i = next.fetch_add(1);
        if (i >= n) return;
        const FoundRepo& f = found[i];
        std::filesystem::path folder = f.path.empty() ? root : root / f.path;
        RepoInfo info;
        info.path = f.path;
        if (!f.path.empty()) {
          auto slash = f.path.rfind('/');
          info.name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
        } else {
          auto name = root.filename().string();
          // A root ending in a slash has an empty filename, so "/a/b/" takes "b" from its parent
          // path.
          if (name.empty()) name = root.parent_path().filename().string();
          info.name = name.empty() ? "root" : lossy(name);
        }
        info.parent = f.parent;
        info.kind = f.kind;
        info.depth = f.depth;
        auto status = status_of(folder, true);
        if (!status) {
          info.error = status.error();
        } else {
          info.branch = status->branch;
          info.detached = status->detached;
          info.upstream = status->upstream;
          info.ahead = status->ahead;
          info.behind = status->behind;
          for (const auto& file : status->files) {
            if (file.kind == "ignored") continue;
            ++info.changed;
            // A conflicted file counts as changed but not as staged.
            if (file.kind == "conflict") info.has_conflicts = true;
            else if (file.x != "." && file.x != "?") ++info.staged;
          }
        }
        std::lock_guard lock(slots_mutex);
        slots[i] = std::move(info);
      }
    } catch (...) {
      std::lock_guard lock(slots_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  cpu_set_t set;
  // Counts the processors this thread may run on; a failed call gives 0, for which summary_threads
  // starts from 4.
  unsigned processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 0;
  std::size_t count = summary_threads(n, processors);
  std::vector<std::thread> threads;
  try {
    for (std::size_t t = 0; t < count; ++t) threads.emplace_back(work);
  } catch (...) {
    // The threads already started may be failing at the same time.
    std::lock_guard lock(slots_mutex);
    if (!failure) failure = std::current_exception();
  }
  // Joining comes before the rethrow because workers use this function's locals, and destroying a
  // joinable std::thread terminates the program.
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  std::vector<RepoInfo> out;
  out.reserve(n);
  for (auto& s : slots)
    if (s) out.push_back(std::move(*s));
  return out;
}

}  // namespace kivo::git

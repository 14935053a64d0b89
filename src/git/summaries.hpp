#pragma once
// One-line summaries of every repository of a project, read in parallel.
#include <filesystem>
#include <vector>

#include "git/records.hpp"

namespace kivo::git {

// One summary per found repository, in the list's order; blocks until all are read.
// Throws when a worker thread cannot be started.
std::vector<RepoInfo> repos_impl(const std::filesystem::path& root, const std::vector<FoundRepo>& found);

// How many threads summarise `n` repositories with `processors` available (0 = unknown).
std::size_t summary_threads(std::size_t n, unsigned processors);

}  // namespace kivo::git

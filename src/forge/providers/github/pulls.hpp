#pragma once
// GitHub pull requests in the provider-neutral model: the detail (with its fallbacks for
// servers that lack newer fields), the changed files, the conversations, and the batched
// viewed-file mutation.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forge/model/thread.hpp"
#include "forge/providers/github/github.hpp"

namespace kivo::forge::github {

// The detail and the pull request's GraphQL node id ("" when the answer has none).
FResult<std::pair<model::PrDetail, std::string>> detail(const GitHub& gh, const model::PrKey& key);
// Up to 20 pages of 100 files; viewed state as the server keeps it.
FResult<std::vector<model::PrFile>> files(const GitHub& gh, const model::PrKey& key);
// General comments (one thread each) first, then up to 20 pages of 50 review threads.
FResult<std::vector<model::Thread>> threads(const GitHub& gh, const model::PrKey& key);

std::optional<model::PrSummary> map_summary(View pr, std::string_view host, std::string_view account_id);
std::optional<model::AutoMergeInfo> map_auto_merge(View pr);
model::Comment thread_comment(View node);

// The mutation marking (or clearing) n files at once: aliases f0… over paths $p0….
std::string viewed_batch_query(std::size_t n, bool viewed);
// The paths whose alias the answer's "data" lacks or holds null, in order.
std::vector<std::string> viewed_aliases(const Json& data, const std::vector<std::string>& paths);

// Git patch text from a REST list of changed files (a pull request's or a commit's), of every
// file or only of `path`.
std::string assemble_patches(const Json& files, const std::optional<std::string>& path);

}  // namespace kivo::forge::github

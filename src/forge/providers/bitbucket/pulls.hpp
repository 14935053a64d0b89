#pragma once
// Bitbucket Cloud pull requests in the provider-neutral model: list rows, the inbox, the
// detail with full hashes and the merge base, the change probe, the changed files and the
// conversations.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "forge/model/thread.hpp"
#include "forge/pr/since.hpp"
#include "forge/providers/bitbucket/bitbucket.hpp"

namespace kivo::forge::bitbucket {

std::optional<model::PrSummary> map_summary(const Json& pr, std::string_view host, std::string_view account_id,
                                            const Me* me);

FResult<model::PrDetail> detail(const Bitbucket& bb, const model::PrKey& key);
FResult<std::string> full_sha(const Bitbucket& bb, const model::PrKey& key, std::string_view hash);
FResult<std::string> merge_base(const Bitbucket& bb, const model::PrKey& key, std::string_view head,
                                std::string_view base);
FResult<bool> changed(const Bitbucket& bb, const model::PrKey& key, const std::optional<ci::Since>& since);
FResult<std::vector<model::PrFile>> files(const Bitbucket& bb, const model::PrKey& key,
                                          const std::map<std::string, std::string>& marks);
FResult<std::vector<model::Thread>> threads(const Bitbucket& bb, const model::PrKey& key, std::string_view login);
// The conversations the outbox looks through before it posts again: pages newest first until
// comments older than the first attempt's time (less two minutes) show, plus missing parents.
FResult<std::vector<model::Thread>> lookup_threads(const Bitbucket& bb, const model::PrKey& key, std::string_view login,
                                                   std::uint64_t first_attempt_ms);
std::vector<model::Thread> build_threads(const std::vector<Json>& comments, const Me& me, std::string_view login);
// The pull request's unified diff, only one file's part when a path is given.
FResult<std::string> diff_text(const Bitbucket& bb, const model::PrKey& key, const std::optional<std::string>& path);
// A file's bytes at a commit, as the host answered them.
FResult<http::Response> blob(const Bitbucket& bb, const model::PrKey& key, std::string_view sha, std::string_view path);
FResult<std::string> commit_diff(const Bitbucket& bb, const model::PrKey& key, std::string_view sha);

FResult<ListPage> list(const Bitbucket& bb, const ListRequest& request);

// The account's share of the inbox: five sections, answered from the caches while young.
FResult<Sections> inbox(const Bitbucket& bb, const std::optional<std::vector<std::string>>& filter, bool short_age);
// The same at a given time (milliseconds since the epoch): cache ages are measured from it.
FResult<Sections> inbox_at(const Bitbucket& bb, const std::optional<std::vector<std::string>>& filter, bool short_age,
                           std::uint64_t now);

}  // namespace kivo::forge::bitbucket

#pragma once
// A pull request's labels and milestone, written on its code host and read back: the answer
// is the detail after the change, and a label set the host does not confirm is reported as
// unknown rather than as done. The milestone is checked before anything is written.
#include <optional>
#include <string>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/model/pr.hpp"
#include "forge/pr/context.hpp"

namespace kivo::forge::meta {

struct Milestone {
  enum class Change { Unchanged, Cleared, Set } change = Change::Unchanged;
  std::string id;
};

// A decimal unsigned 64-bit id, one leading "+" allowed.
FResult<std::uint64_t> milestone_id(std::string_view text);

FResult<model::PrDetail> labels_set_flow(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                         const Milestone& milestone);

Result<std::string> pr_labels_set(const shell::Invocation& call);

}  // namespace kivo::forge::meta

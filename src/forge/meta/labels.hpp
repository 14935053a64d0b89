#pragma once
// A pull request's labels and milestone, written on its code host and read back: the answer
// is the detail after the change, and a label set the host does not confirm is reported as
// unknown rather than as done. Writes the host accepted stay when a later step fails.
#include <optional>

#include <nlohmann/json_fwd.hpp>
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

// The refusal of a label write or read on a host that keeps no labels here.
ForgeError no_labels();

// Each host's label write, for its provider: the labels (when given), then the milestone. A
// milestone id is read where the host's request needs it: GitHub and Gitea after the labels
// were written, GitLab before its one request.
FResult<void> github_set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                const Milestone& milestone);
FResult<void> gitlab_set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                const Milestone& milestone);
FResult<void> gitea_set_labels(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                               const Milestone& milestone);

FResult<model::PrDetail> labels_set_flow(ForgeState& state, const Ctx& ctx, const std::optional<std::vector<std::string>>& labels,
                                         const Milestone& milestone);

Result<std::string> pr_labels_set(const shell::Invocation& call);

// What a pull request's repository offers for labels and milestones, and its milestone now.
struct LabelOption {
  std::string name;
  std::optional<std::string> color, description;
};
struct MilestoneRef {
  std::string id, title;
};
struct LabelOptions {
  std::vector<LabelOption> labels;
  std::vector<MilestoneRef> milestones;
  std::optional<MilestoneRef> current;
};

LabelOption label_of(const nlohmann::json& item);
std::vector<MilestoneRef> milestones(const nlohmann::json& answer, const char* id_key);
std::optional<MilestoneRef> milestone_of(const nlohmann::json& item, const char* id_key);
std::string to_json(const LabelOptions& o);

// Each host's read of what the repository offers, for its provider.
FResult<LabelOptions> github_label_options(ForgeState& state, const Ctx& ctx);
FResult<LabelOptions> gitlab_label_options(ForgeState& state, const Ctx& ctx);
FResult<LabelOptions> gitea_label_options(ForgeState& state, const Ctx& ctx);

FResult<LabelOptions> label_options(ForgeState& state, const Ctx& ctx);

Result<std::string> pr_labels_options(const shell::Invocation& call);

}  // namespace kivo::forge::meta

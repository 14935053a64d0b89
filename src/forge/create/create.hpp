#pragma once
// Opening a pull request from the checked-out branch: the facts the form starts from (read
// from the local repository alone: branches, commits, a description template, a proposed
// title and body, and why creation cannot proceed), then the create request itself, its
// reviewers and its labels. An answer that was lost is recovered only from an open pull
// request of the same head owner and author, never from a branch name alone.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "forge/http/error.hpp"
#include "forge/model/account.hpp"
#include "platform/shell/shell.hpp"

namespace kivo::forge::create {

struct CommitMsg {
  std::string subject;
  std::string body;
};

struct CreateInfo {
  std::string repo;
  std::optional<std::string> branch;
  std::optional<std::string> head_remote;
  std::optional<std::string> head_branch;
  bool pushed = false;
  std::uint32_t unpushed = 0;
  std::optional<model::ForgeRepoLink> base_link;
  std::optional<std::string> head_project;
  bool cross_repo = false;
  std::optional<std::string> default_branch;
  std::vector<std::string> bases;
  std::optional<std::string> base;
  std::vector<CommitMsg> commits;
  std::string title;
  std::string body;
  std::string commit_summary;
  std::optional<std::string> template_path;
  std::optional<std::string> problem;
};

struct CreateReq {
  std::string base;
  std::string title;
  std::string body;
  bool draft = false;
  std::vector<std::string> labels;
  std::vector<std::string> reviewers;
};

struct CreateResult {
  std::string key;
  std::string url;
  std::vector<std::string> warnings;
  bool recovered = false;
};

// The commits of `git log --format=%s%x1f%b%x1e`, at most 50.
std::vector<CommitMsg> parse_log(std::string_view out);
// The description template of the repository: (relative path, text).
std::optional<std::pair<std::string, std::string>> find_template(const std::filesystem::path& repo);
// The proposed title for a head branch: "fix/add-login_page" → "Add login page".
std::string title_of_branch(std::string_view branch);
CreateInfo create_info(const std::filesystem::path& folder, const std::string& root, const std::string& repo,
                       const std::optional<std::string>& base, const std::vector<model::ForgeAccount>& accounts);
model::OJson to_json(const CreateInfo& info);
FResult<void> validate(const CreateReq& req);

// The commands.
Result<std::string> pr_create_info(const shell::Invocation& call);
Result<std::string> pr_create(const shell::Invocation& call);

}  // namespace kivo::forge::create

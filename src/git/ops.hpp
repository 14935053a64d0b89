#pragma once
// Repository operations: one request, checked value by value, carried out with git.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/expected.hpp"

namespace kivo::git {

enum class ResetMode { Soft, Mixed, Hard };

// One operation request. `op` is the tag ("stage", "push", ...); the fields that the tag
// does not use stay at their defaults (the reader refuses them).
struct GitOp {
  std::string op;
  std::vector<std::string> paths;
  std::vector<std::string> untracked;
  std::optional<std::string> message, target, remote_branch, name, from, to, upstream, remote, branch, onto, state,
      expect, url, sha;
  bool amend = false, all = false, detach = false, checkout = false, force = false, no_ff = false, prune = false,
       rebase = false, set_upstream = false, include_untracked = false, staged = false;
  std::uint32_t index = 0;
  ResetMode mode = ResetMode::Mixed;
};

// Carries out `op` in repository `dir`; answers the text git printed or an error text.
Result<std::string> op_impl(const std::filesystem::path& dir, GitOp op);

}  // namespace kivo::git

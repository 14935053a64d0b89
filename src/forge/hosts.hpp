#pragma once
// The public code hosts that the system knows by name, in one table: remote URLs hint
// their kinds, Azure DevOps remotes are recognised by them and pull-request keys on the
// Azure DevOps cloud host take only the canonical project form. Each is lower case and is
// compared exactly.
#include <string_view>

namespace kivo::forge::hosts {

inline constexpr std::string_view kGithub = "github.com";
// GitHub's data-residency domain: any host ending in "." followed by it.
inline constexpr std::string_view kGithubResidency = "ghe.com";
inline constexpr std::string_view kGitlab = "gitlab.com";
inline constexpr std::string_view kGitea = "gitea.com";
inline constexpr std::string_view kCodeberg = "codeberg.org";
inline constexpr std::string_view kBitbucket = "bitbucket.org";
inline constexpr std::string_view kBitbucketApi = "api.bitbucket.org";
inline constexpr std::string_view kAzure = "dev.azure.com";
inline constexpr std::string_view kAzureSsh = "ssh.dev.azure.com";
inline constexpr std::string_view kAzureSshLegacy = "vs-ssh.visualstudio.com";
// Legacy Azure DevOps organisation hosts are "{organization}." followed by this.
inline constexpr std::string_view kAzureLegacyDomain = "visualstudio.com";

}  // namespace kivo::forge::hosts

#pragma once
// Git remote URLs reduced to a code-host host and project path: the URL and scp-like forms,
// the kind of a well-known public host, the canonical path of an Azure DevOps remote in any
// of its forms, and the real host behind an ssh alias (from `ssh -G`, cached).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forge/model/account.hpp"

namespace kivo::forge::remote_url {

struct ParsedRemote {
  std::string host;  // ASCII lower case, without user, password or port
  std::string path;  // cleaned, letter case kept
  std::optional<std::uint16_t> port;
  bool ssh = false;
  bool operator==(const ParsedRemote&) const = default;
};

std::optional<ParsedRemote> parse(std::string_view url);
std::optional<std::string> clean_path(std::string_view text);
std::optional<model::ForgeKind> kind_hint(std::string_view host);

struct AzureRemote {
  std::string host;  // always the Azure DevOps cloud host
  std::string path;  // organization/project/repository, canonical
  std::string org;
  bool operator==(const AzureRemote&) const = default;
};
std::optional<AzureRemote> azure_canonical(const ParsedRemote& remote);

// Runs a program with the given PATH for at most `limit` and answers its standard output
// when it ended successfully.
using Runner = std::function<std::optional<std::string>(const std::vector<std::string>& argv, const std::string& path,
                                                        std::chrono::milliseconds limit)>;
// The real one: standard input and error on the null device, killed at the deadline.
std::optional<std::string> run_with_limit(const std::vector<std::string>& argv, const std::string& path,
                                          std::chrono::milliseconds limit);

inline constexpr std::chrono::milliseconds kSshLimit{2000};
inline constexpr std::chrono::seconds kSshCacheAge{600};

// The output of `ssh -G -- {alias}` run with the login shell's tool path, or nothing: a
// refused alias runs nothing; any answer, nothing included, is kept for 600 seconds.
// Blocks for up to two seconds: callers run it on the blocking pool.
std::optional<std::string> ssh_g(std::string_view alias);
std::optional<std::string> ssh_g_with(std::string_view alias, const Runner& run, const std::string& path);
// The value of the first "hostname" line of `ssh -G` output.
std::optional<std::string> ssh_hostname(std::string_view output);

}  // namespace kivo::forge::remote_url

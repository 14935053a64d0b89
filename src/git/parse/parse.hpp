#pragma once
// Pure parsers of git's machine-readable output. No process, no file system.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git/records.hpp"

namespace kivo::git {

// The commit fields format shared by the log and the commit detail.
inline constexpr std::string_view kCommitFormat = "%H%x1f%P%x1f%an%x1f%ae%x1f%at%x1f%cn%x1f%ct%x1f%D%x1f%s";
inline constexpr std::string_view kBranchFormat =
    "%(refname)%00%(objectname)%00%(upstream:short)%00%(upstream:track,nobracket)%00%(HEAD)%00%(committerdate:unix)%"
    "00%(contents:subject)";
inline constexpr std::string_view kTagFormat =
    "%(refname:short)%00%(objecttype)%00%(objectname)%00%(*objectname)%00%(creatordate:unix)%00%(contents:subject)";
inline constexpr std::string_view kStashFormat = "%gd%x1f%H%x1f%ct%x1f%gs";

// An optional "+" then decimal digits fitting 32 unsigned bits.
std::optional<std::uint32_t> parse_u32(std::string_view s);
// An optional sign then decimal digits fitting 64 signed bits.
std::optional<std::int64_t> parse_i64(std::string_view s);
// Text split into lines at "\n", a "\r" before it removed; no line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);
// `text` split at every `sep`, at most `max` pieces (the last keeps the rest); 0 = no limit.
std::vector<std::string_view> split(std::string_view text, char sep, std::size_t max = 0);

// "status --porcelain=v2 --branch --show-stash -z" output, without the nested-repository filter.
GitStatus parse_status(std::string_view output);

// One record of the commit format, or nothing when it is not a commit record.
std::optional<Commit> parse_commit_fields(std::string_view record);
// The log's "-z" output.
std::vector<Commit> parse_log(std::string_view output);
// The body of a raw message given its subject.
std::string commit_body(std::string_view raw_message, std::string_view subject);

// The "-z" name-status and numstat listings merged.
std::vector<FileChange> parse_changes(std::string_view name_status, std::string_view numstat);

std::vector<Remote> parse_remotes(std::string_view text);
std::vector<Branch> parse_branches(std::string_view text, const std::vector<std::string>& remote_names);
std::vector<Stash> parse_stashes(std::string_view text);
std::vector<Tag> parse_tags(std::string_view text);

// The "path" values of a ".gitmodules" file.
std::set<std::string> parse_gitmodules(std::string_view text);

}  // namespace kivo::git

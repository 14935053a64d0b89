/*
 * Turns the refs under "refs/kivo/" into pairs of style and number, tells which pairs are stale
 * and deletes their refs, all by running git. prune_repo drives the rest: list_private gets the
 * pairs, stale_refs holds them against the keys in use, and cleanup removes the refs of one pair
 * at a time. Names are built and read back through the same table of tags, so the two directions
 * must stay in step.
 */
#include "forge/private_refs.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "git/runner.hpp"
#include "platform/text.hpp"

namespace kivo::forge {

namespace local_diff {
namespace {

// Read in both directions, by tag and by style_from_tag. A style without a row here would be named
// "pr" and so share its refs with RefStyle::Pr.
constexpr std::array<std::pair<RefStyle, std::string_view>, 5> kTags = {{
    {RefStyle::Pr, "pr"},
    {RefStyle::Mr, "mr"},
    {RefStyle::Az, "az"},
    {RefStyle::Bb, "bb"},
    {RefStyle::BbDc, "bbdc"},
}};

constexpr std::string_view kRoot = "refs/kivo/";

// A decimal pull-request number; a leading "+" is allowed, anything else (a sign alone,
// another character, a value past 64 bits) is not a number.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps: with n at 1844674407370955161 a further 5 gives
    // exactly the 64-bit maximum and passes, while a 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

template <typename Fn>
void each_line(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    fn(kivo::text::trim(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string_view tag(RefStyle style) {
  for (const auto& [s, t] : kTags)
    if (s == style) return t;
  return "pr";
}

std::optional<RefStyle> style_from_tag(std::string_view t) {
  for (const auto& [s, name] : kTags)
    if (name == t) return s;
  return std::nullopt;
}

std::string prefix(RefStyle style, std::uint64_t number) { return fmt::format("{}{}/{}", kRoot, tag(style), number); }

std::vector<PrivateRef> parse_private(std::string_view refnames) {
  std::vector<PrivateRef> out;
  each_line(refnames, [&](std::string_view line) {
    // refs / kivo / {tag} / {number} / ...
    std::array<std::string_view, 4> parts;
    std::size_t count = 0;
    std::string_view rest = line;
    // Cuts off the first four segments and ignores what follows: "refs/kivo/mr/12/head" gives mr
    // and 12, while "refs/kivo/mr" ends at three segments and is skipped.
    while (count < parts.size()) {
      auto slash = rest.find('/');
      parts[count++] = rest.substr(0, slash);
      if (slash == std::string_view::npos) {
        rest = {};
        break;
      }
      rest.remove_prefix(slash + 1);
    }
    if (count < 4 || parts[0] != "refs" || parts[1] != "kivo") return;
    auto style = style_from_tag(parts[2]);
    auto number = parse_number(parts[3]);
    if (!style || !number) return;
    PrivateRef pair{*style, *number};
    // One pull request may own several refs; it is kept once, at the place of its first ref.
    if (std::find(out.begin(), out.end(), pair) == out.end()) out.push_back(pair);
  });
  return out;
}

std::vector<PrivateRef> list_private(const std::filesystem::path& repo) {
  auto listed = git::read_str(repo, {"for-each-ref", "--format=%(refname)", std::string(kRoot)});
  if (!listed) return {};
  return parse_private(*listed);
}

Status cleanup(const std::filesystem::path& repo, RefStyle style, std::uint64_t number) {
  auto own = prefix(style, number);
  auto listed = TRY(git::read_str(repo, {"for-each-ref", "--format=%(refname)", own + "/"}));
  Status outcome;
  each_line(listed, [&](std::string_view line) {
    // The closing slash keeps pull request 1 from matching the refs of 12. each_line cannot be
    // stopped, so after a failed deletion the remaining lines are passed over here.
    if (!outcome || line.empty() || !line.starts_with(own + "/")) return;
    auto deleted = git::run_env(repo, {"update-ref", "-d", std::string(line)}, git::RunOpts{});
    if (!deleted) outcome = fail(deleted.error());
  });
  return outcome;
}

}  // namespace local_diff

std::vector<local_diff::PrivateRef> stale_refs(const std::vector<local_diff::PrivateRef>& refs,
                                               const std::vector<RepoLink>& links, const std::set<std::string>& in_use) {
  std::vector<local_diff::PrivateRef> out;
  for (const auto& pair : refs) {
    // A pair does not say which project it came from, so a match through any link keeps it: number
    // 7 stays if either "host/a/b#7" or "host/fork/b#7" is in use.
    bool used = std::any_of(links.begin(), links.end(), [&](const RepoLink& link) {
      return in_use.contains(fmt::format("{}/{}#{}", link.host, link.project, pair.second));
    });
    if (!used) out.push_back(pair);
  }
  return out;
}

namespace lists {

PruneResult prune_repo(const std::filesystem::path& repo, const std::vector<RepoLink>& links,
                       const std::optional<std::set<std::string>>& in_use, bool dry_run) {
  auto refs = local_diff::list_private(repo);
  PruneResult result;
  result.prs = refs.size();
  if (!in_use) return result;
  result.ready = true;
  auto stale = stale_refs(refs, links, *in_use);
  result.removable = stale.size();
  if (dry_run) return result;
  // A pull request whose cleanup fails is not counted and does not stop the others, so removed can
  // end up below removable.
  for (const auto& [style, number] : stale)
    if (local_diff::cleanup(repo, style, number)) ++result.removed;
  return result;
}

}  // namespace lists

}  // namespace kivo::forge

// Gitea diffs and changed files: the pull request's diff as git text, the files read from
// the host's list (or from the diff, on a server without the list), and each file's content
// key for the local viewed marks.
#include <fmt/format.h>

#include "forge/diff/readers.hpp"
#include "forge/providers/gitea/gitea.hpp"

namespace kivo::forge::gitea {

namespace {

using model::PrKey;

// The newline has to go first, because in "x\r\n" the carriage return is only at the end once the
// newline is gone.
std::string_view bare(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// Walks the diff line by line and adds each line to the file opened by the last "diff --git"
// header. in_hunk separates a file's header lines from its content: the "---" and "+++" lines
// stand before the first "@@" and so are not counted as a deletion and an addition.
std::vector<DiffFile> files_from_diff(std::string_view diff) {
  std::vector<DiffFile> out;
  bool in_hunk = false;
  std::size_t start = 0;
  while (start < diff.size()) {
    auto nl = diff.find('\n', start);
    // The end includes the newline, so start moves forward on every pass; a last line without a
    // newline runs to the end of the text.
    std::size_t end = nl == std::string_view::npos ? diff.size() : nl + 1;
    auto line = bare(diff.substr(start, end - start));
    start = end;
    if (line.starts_with("diff --git ")) {
      auto rest = line.substr(11);
      DiffFile f;
      // "a/x.c b/x.c" gives the path x.c and the old path x.c. The old path is noted for every
      // such header here and dropped again at the end unless the file was renamed.
      if (auto b = rest.find(" b/"); b != std::string_view::npos) {
        f.path = std::string(rest.substr(b + 3));
        auto old = rest.substr(0, b);
        while (old.starts_with("a/")) old.remove_prefix(2);
        f.old_path = std::string(old);
      } else {
        f.path = std::string(rest);
      }
      out.push_back(std::move(f));
      in_hunk = false;
      continue;
    }
    // Text before the first header belongs to no file, and out.back() needs at least one.
    if (out.empty()) continue;
    auto& f = out.back();
    // Content lines inside a hunk begin with a space, "+", "-" or a backslash, so "@@" at the
    // start can only open a new hunk.
    if (line.starts_with("@@")) {
      in_hunk = true;
      continue;
    }
    if (in_hunk) {
      if (line.starts_with("-")) ++f.deletions;
      else if (line.starts_with("+")) ++f.additions;
      continue;
    }
    if (line.starts_with("new file mode")) f.status = "added";
    else if (line.starts_with("deleted file mode")) f.status = "deleted";
    else if (line.starts_with("rename from") || line.starts_with("rename to")) f.status = "renamed";
    else if (line.starts_with("Binary files") || line.starts_with("GIT binary patch")) f.binary = true;
  }
  for (auto& f : out)
    if (f.status != "renamed") f.old_path.reset();
  return out;
}

FResult<std::string> Gitea::diff_text(const PrKey& key) const {
  auto url = TRY(pr_url(key));
  auto r = TRY(http->get(url + ".diff", *auth, {{"accept", "text/plain"}}));
  return std::move(r.text);
}

// Prefers the host's file list and falls back to the diff only when the list is not found. The
// diff is requested in both cases, because the content keys that decide the viewed state are built
// from its sections.
FResult<std::vector<model::PrFile>> Gitea::files(const PrKey& key, const std::map<std::string, std::string>& marks) const {
  auto url = TRY(pr_url(key));
  std::string head;
  // The head only feeds the substitute key below, so a failed read leaves it empty and does not
  // end the call.
  if (auto pull = http->get_json_cached(url, *auth)) head = st(*pull, "/head/sha");
  std::optional<std::vector<DiffFile>> listed;
  auto paged = http->get_paged(url + "/files?limit=50", *auth);
  if (paged) {
    listed.emplace();
    for (const auto& item : paged->items) {
      DiffFile f;
      auto status = st(item, "/status");
      f.status = status == "added" ? "added"
                 : status == "deleted" || status == "removed" ? "deleted"
                 : status == "renamed" || status == "copied" ? status
                                                             : "modified";
      f.path = st(item, "/filename");
      if (f.status == "renamed" || f.status == "copied") f.old_path = st(item, "/previous_filename");
      f.additions = num(item, "/additions");
      f.deletions = num(item, "/deletions");
      listed->push_back(std::move(f));
    }
  } else if (paged.error().kind != ForgeError::Kind::NotFound) {
    return fail_with(std::move(paged).error());
  }
  auto diff = diff_text(key);
  // With a list in hand, a failed diff only costs the sections; without one there is nothing to
  // show.
  if (!listed && !diff) return fail_with(std::move(diff).error());
  std::vector<DiffFile> found = listed ? std::move(*listed) : files_from_diff(*diff);
  std::map<std::string, std::string> sections;
  if (diff) sections = diff_sections(*diff);
  std::vector<model::PrFile> out;
  out.reserve(found.size());
  for (auto& f : found) {
    auto section = sections.find(f.path);
    // A file without a section gets a key from its status, counts and head, for example
    // "modified:3:1:" followed by the head. Such a key changes with each new head, even if the
    // file itself did not. It must be built before path and status are moved out of f.
    auto key_text = section != sections.end()
                        ? gitlab::content_key(f.path, section->second)
                        : gitlab::content_key(f.path, fmt::format("{}:{}:{}:{}", f.status, f.additions, f.deletions, head));
    model::PrFile p;
    p.path = std::move(f.path);
    p.old_path = std::move(f.old_path);
    p.status = std::move(f.status);
    p.additions = f.additions;
    p.deletions = f.deletions;
    p.binary = f.binary;
    auto mark = marks.find(p.path);
    // No mark means unviewed, a mark equal to the current key means viewed, and a mark with
    // another key means the content changed after it was set.
    p.viewed = mark == marks.end() ? "unviewed" : mark->second == key_text ? "viewed" : "changedSinceViewed";
    p.blob_sha = std::move(key_text);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kivo::forge::gitea

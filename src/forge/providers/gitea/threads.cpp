// Gitea conversations: line comments grouped by position, review summaries and the pull
// request's issue comments, with a line conversation marked outdated when the current diff
// shows another text at its line.
#include <algorithm>

#include <fmt/format.h>

#include "forge/diff/readers.hpp"
#include "forge/providers/gitea/gitea.hpp"
#include "platform/text.hpp"

namespace kivo::forge::gitea {

namespace {

using model::PrKey;

// Comments take one request per review, so this bounds the requests; threads adds pending reviews
// beyond it.
constexpr std::size_t kFetchedReviews = 50;

model::User member_user(const Json& v, const char* name) {
  if (v.is_object() && v.contains(name)) return user_of(v[name]);
  return model::User{};
}

std::optional<std::string> edited(const Json& c) {
  auto updated = opt(c, "/updated_at");
  if (!updated || *updated == st(c, "/created_at")) return std::nullopt;
  return updated;
}

// A line without its "\n" and one "\r" before it.
std::string_view bare(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view strip_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < s.size()) {
    while (i < s.size() && white(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !white(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Passes f each line with its newline, the last one without it when the text ends there, and stops
// as soon as f returns false; empty text makes no call.
template <typename F>
void each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!f(text.substr(start, end - start))) return;
    start = end;
  }
}

// The text a comment was made on: the last line of its hunk, without its marker.
std::optional<std::string> line_text(const Json& c) {
  auto hunk = st(c, "/diff_hunk");
  std::string_view h = hunk;
  if (!h.empty() && h.back() == '\n') h.remove_suffix(1);
  if (!h.empty() && h.back() == '\r') h.remove_suffix(1);
  auto nl = h.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? h : h.substr(nl + 1);
  if (last.empty() || (last[0] != ' ' && last[0] != '+' && last[0] != '-')) return std::nullopt;
  return std::string(strip_cr(last.substr(1)));
}

// The diff's text at `line` of `side` in a file's section, or nothing.
std::optional<std::string> diff_line(std::string_view section, bool right, std::uint64_t line) {
  std::optional<std::string> found;
  bool in_hunk = false;
  std::uint64_t old_at = 0, new_at = 0;
  each_line(section, [&](std::string_view raw) {
    auto l = bare(raw);
    if (l.size() >= 3 && l.starts_with("@@ ")) {
      auto words = words_of(l.substr(3));
      std::optional<std::uint64_t> o, n;
      if (words.size() >= 2) {
        o = section_line(words[0], '-');
        n = section_line(words[1], '+');
      }
      // An unreadable header ends the search, since the line numbers after it cannot be known.
      if (!o || !n) return false;
      old_at = *o;
      new_at = *n;
      in_hunk = true;
      return true;
    }
    // Skips the file header, whose "---" and "+++" lines would otherwise be counted as removed and
    // added text.
    if (!in_hunk) return true;
    auto text = [&] { return std::string(strip_cr(l.empty() ? l : l.substr(1))); };
    if (!l.empty() && l[0] == '+') {
      if (right && new_at == line) {
        found = text();
        return false;
      }
      ++new_at;
    } else if (!l.empty() && l[0] == '-') {
      if (!right && old_at == line) {
        found = text();
        return false;
      }
      ++old_at;
    } else if (!l.empty() && l[0] == '\\') {
    } else {
      // A context line advances both counters, and an empty line is taken as one; the "\" note
      // above advances neither, as it is no line of the file.
      if ((right ? new_at : old_at) == line) {
        found = text();
        return false;
      }
      ++old_at;
      ++new_at;
    }
    return true;
  });
  return found;
}

bool trimmed_empty(const Json& v, const char* name) {
  return kivo::text::trim(st(v, std::string("/") + name)).empty();
}

}  // namespace

// The state has to be COMMENT or PENDING: a review that approves or asks for changes carries a
// verdict beyond its one comment.
bool sole_comment_review(const Json& review) {
  auto count = num(review, "/comments_count");
  auto state = st(review, "/state");
  return count == 1 && trimmed_empty(review, "body") && (state == "COMMENT" || state == "PENDING");
}

// Line conversations come first, then review summaries, then issue comments. The reviews supply
// both the summaries and the state of the review a line comment belongs to.
std::vector<model::Thread> build_threads(const std::vector<Json>& reviews,
                                         const std::vector<std::pair<std::uint64_t, std::vector<Json>>>& comments,
                                         const std::vector<Json>& issue_comments,
                                         const std::optional<std::string>& diff, std::string_view me) {
  std::map<std::string, std::string> sections;
  if (diff) sections = diff_sections(*diff);
  std::vector<std::pair<std::uint64_t, const Json*>> flat;
  for (const auto& [review, list] : comments)
    for (const auto& c : list) flat.emplace_back(review, &c);
  // Sorted by id across reviews, so the lowest id at a position opens the thread and lends it its
  // id, and higher ones follow as replies.
  std::stable_sort(flat.begin(), flat.end(),
                   [](const auto& a, const auto& b) { return num(*a.second, "/id") < num(*b.second, "/id"); });

  struct Line {
    model::Thread thread;
    std::optional<std::string> text;
  };
  std::vector<Line> lines;
  // Holds indexes, not pointers, because lines may move its elements when it grows.
  std::map<std::tuple<std::string, bool, std::uint64_t>, std::size_t> by_key;
  for (const auto& [review_id, cp] : flat) {
    const Json& c = *cp;
    auto position = num(c, "/position");
    auto original = num(c, "/original_position");
    bool right = position != 0;
    std::uint64_t line = right ? position : original;
    if (line == 0) continue;
    auto path = st(c, "/path");
    const Json* review = nullptr;
    for (const auto& r : reviews)
      if (num(r, "/id") == review_id) {
        review = &r;
        break;
      }
    model::Comment comment;
    comment.id = std::to_string(num(c, "/id"));
    comment.author = member_user(c, "user");
    comment.body = st(c, "/body");
    comment.created_at = st(c, "/created_at");
    comment.edited_at = edited(c);
    bool mine = comment.author.login == me;
    comment.pending = review && st(*review, "/state") == "PENDING";
    comment.can_edit = mine;
    comment.can_delete = mine && review && sole_comment_review(*review);
    bool resolved = c.is_object() && c.contains("resolver") && !c["resolver"].is_null();
    auto text = line_text(c);
    auto key = std::tuple{path, right, line};
    if (auto it = by_key.find(key); it != by_key.end()) {
      auto& l = lines[it->second];
      l.thread.resolved = l.thread.resolved || resolved;
      l.thread.comments.push_back(std::move(comment));
      // The latest comment that has hunk text sets what the diff is compared with; one without
      // text leaves the earlier value.
      if (text) l.text = std::move(text);
      continue;
    }
    Line l;
    l.thread.id = comment.id;
    l.thread.path = path;
    l.thread.side = right ? "right" : "left";
    l.thread.line = line;
    l.thread.resolved = resolved;
    l.thread.comments.push_back(std::move(comment));
    l.text = std::move(text);
    // Must run before the push_back: lines.size() is then the index the new element gets.
    by_key.emplace(std::move(key), lines.size());
    lines.push_back(std::move(l));
  }

  std::vector<model::Thread> out;
  out.reserve(lines.size() + reviews.size() + issue_comments.size());
  for (auto& l : lines) {
    // The flag is set to true only when the diff has the line and its text differs; without hunk
    // text, a section or the line there is nothing to compare.
    if (l.text) {
      auto section = sections.find(*l.thread.path);
      if (section != sections.end()) {
        auto now = diff_line(section->second, *l.thread.side == "right", *l.thread.line);
        l.thread.outdated = now && *now != *l.text;
      }
    }
    out.push_back(std::move(l.thread));
  }
  for (const auto& r : reviews) {
    if (trimmed_empty(r, "body") || st(r, "/state") == "PENDING") continue;
    model::Thread t;
    // The prefixes keep ids apart where the numbers may match: review 12 is "r12", issue comment
    // 12 is "i12" and line comment 12 is plain "12".
    t.id = fmt::format("r{}", num(r, "/id"));
    model::Comment c;
    c.id = t.id;
    c.author = member_user(r, "user");
    c.body = st(r, "/body");
    c.created_at = st(r, "/submitted_at");
    t.comments.push_back(std::move(c));
    out.push_back(std::move(t));
  }
  for (const auto& ic : issue_comments) {
    model::Thread t;
    t.id = fmt::format("i{}", num(ic, "/id"));
    model::Comment c;
    c.id = t.id;
    c.author = member_user(ic, "user");
    c.body = st(ic, "/body");
    c.created_at = st(ic, "/created_at");
    c.edited_at = edited(ic);
    c.can_edit = c.can_delete = c.author.login == me;
    t.comments.push_back(std::move(c));
    out.push_back(std::move(t));
  }
  return out;
}

// The first failed request fails the whole call. An answer that is not an array becomes an empty
// list under its id.
FResult<std::vector<std::pair<std::uint64_t, std::vector<Json>>>> Gitea::review_comments(
    const PrKey& key, const std::vector<std::uint64_t>& ids) const {
  auto base = TRY(pr_url(key));
  std::vector<std::pair<std::uint64_t, std::vector<Json>>> out;
  for (auto id : ids) {
    auto answer = TRY(http->get_json(fmt::format("{}/reviews/{}/comments", base, id), *auth));
    std::vector<Json> list;
    if (answer.is_array())
      for (auto& c : answer) list.push_back(std::move(c));
    out.emplace_back(id, std::move(list));
  }
  return out;
}

FResult<std::vector<model::Thread>> Gitea::threads(const PrKey& key, std::string_view me) const {
  auto all = TRY(reviews(key));
  std::vector<const Json*> kept;
  for (const auto& r : all)
    if (num(r, "/comments_count") != 0 || st(r, "/state") == "PENDING") kept.push_back(&r);
  // Newest first, so that the cap drops the oldest reviews.
  std::stable_sort(kept.begin(), kept.end(), [](const Json* a, const Json* b) { return num(*a, "/id") > num(*b, "/id"); });
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < kept.size() && i < kFetchedReviews; ++i) ids.push_back(num(*kept[i], "/id"));
  // Pending reviews are fetched even past the cap: with 60 kept reviews and the pending one at
  // place 55, 51 ids are asked for.
  for (const Json* r : kept)
    if (st(*r, "/state") == "PENDING" && std::find(ids.begin(), ids.end(), num(*r, "/id")) == ids.end())
      ids.push_back(num(*r, "/id"));
  auto comments = TRY(review_comments(key, ids));
  auto repo = TRY(repo_url(key));
  auto issue = TRY(http->get_paged(fmt::format("{}/issues/{}/comments?limit=50", repo, key.number), *auth));
  std::optional<std::string> diff;
  // The diff is fetched only when there are line comments, which alone need it; if it cannot be
  // read the threads are still returned, without the outdated check.
  bool any = false;
  for (const auto& [id, list] : comments) any = any || !list.empty();
  if (any)
    if (auto text = diff_text(key)) diff = std::move(*text);
  return build_threads(all, comments, issue.items, diff, me);
}

}  // namespace kivo::forge::gitea

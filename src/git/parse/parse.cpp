/*
 * Turns the captured text of git listings into records. The split helpers cut the text into views
 * on the caller's buffer, and the parsers copy the fields they keep into strings, so the results
 * outlive the input. Field positions follow the format strings in the header, and both must change
 * together. Records with too few fields are mostly skipped and unreadable numbers become zero or
 * unset, so one odd line does not fail a whole listing. No state is shared between calls.
 */
#include "git/parse/parse.hpp"

#include <limits>

#include "git/runner.hpp"

namespace kivo::git {

// Refuses anything but digits after the optional plus. The "-" that numstat prints for a binary
// file therefore gives nothing, which parse_changes relies on.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v small enough that the next step cannot overflow 64 bits:
    // 4294967295 passes, 4294967296 is refused at its last digit.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (s.starts_with('+') || s.starts_with('-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is one larger.
  std::int64_t v = 0;
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. Division rounds toward zero,
    // which makes the bound exact: with v at -922337203685477580 a next digit 8 passes and reaches
    // the minimum, while 9 moves the bound to -922337203685477579 and is refused.
    if (v < (lo + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!neg) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus is refused
    // rather than negated.
    if (v == lo) return std::nullopt;
    return -v;
  }
  return v;
}

// The lines are views into text and are valid only as long as it is. Empty lines in the middle are
// kept: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    auto line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  return out;
}

// Empty pieces are kept, so field positions stay fixed, and empty text gives one empty piece. The
// pieces are views into text.
std::vector<std::string_view> split(std::string_view text, char sep, std::size_t max) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    // Tested before the search, so the last piece keeps its separators: "a b c d" split at spaces
    // with max 3 gives "a", "b" and "c d". Paths with spaces and free-text subjects depend on it.
    if (max && out.size() + 1 == max) {
      out.push_back(text.substr(start));
      return out;
    }
    auto pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

namespace {

// Dropping empty pieces removes the one after the final NUL and lets callers read the first
// character of a record without a test.
std::vector<std::string_view> nul_records(std::string_view text) {
  std::vector<std::string_view> out;
  for (auto piece : split(text, '\0'))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

}  // namespace

// Reads header records beginning with "# " into the branch fields and turns the others into files
// by their first character. Records of an unknown kind are ignored.
GitStatus parse_status(std::string_view output) {
  GitStatus s;
  auto records = nul_records(output);
  for (std::size_t i = 0; i < records.size(); ++i) {
    auto r = records[i];
    if (r.starts_with("# ")) {
      auto body = r.substr(2);
      auto sp = body.find(' ');
      auto key = body.substr(0, sp);
      auto value = sp == std::string_view::npos ? std::string_view{} : body.substr(sp + 1);
      if (key == "branch.oid") {
        // git writes "(initial)" when the branch has no commit yet, so there is no hash to keep.
        if (value == "(initial)") s.oid.reset();
        else s.oid = std::string(value);
      } else if (key == "branch.head") {
        if (value == "(detached)") s.detached = true;
        else s.branch = std::string(value);
      } else if (key == "branch.upstream") {
        s.upstream = std::string(value);
      } else if (key == "branch.ab") {
        // The value looks like "+2 -1", giving ahead 2 and behind 1.
        for (auto tok : split(value, ' ')) {
          if (tok.empty()) continue;
          if (tok.front() == '+') s.ahead = parse_u32(tok.substr(1)).value_or(0);
          else if (tok.front() == '-') s.behind = parse_u32(tok.substr(1)).value_or(0);
        }
      } else if (key == "stash") {
        s.stashes = parse_u32(value).value_or(0);
      }
      continue;
    }
    char lead = r.front();
    if (lead == '1' || lead == '2' || lead == 'u') {
      // The numbers are the field counts of an ordinary, a renamed and an unmerged entry, with the
      // path last. Limiting the split to them keeps a path with spaces in one piece.
      std::size_t n = lead == '1' ? 9 : lead == '2' ? 10 : 11;
      auto fields = split(r, ' ', n);
      if (fields.size() < n) continue;
      StatusFile f;
      f.path = lossy(fields.back());
      auto xy = fields[1];
      // The two letters are the index state and the working tree state; "." is git's sign for
      // unchanged and also fills in for a missing letter.
      f.x = xy.empty() ? "." : std::string(1, xy[0]);
      f.y = xy.size() < 2 ? "." : std::string(1, xy[1]);
      f.submodule = fields[2].starts_with('S');
      f.kind = lead == '1' ? "changed" : lead == '2' ? "renamed" : "conflict";
      // With -z the old path of a rename is a record of its own after the entry. Advancing i
      // consumes it; otherwise the loop would read it as another entry.
      if (lead == '2' && i + 1 < records.size()) f.orig_path = lossy(records[++i]);
      s.files.push_back(std::move(f));
    } else if (lead == '?' || lead == '!') {
      StatusFile f;
      // The path begins after the lead character and a space, so a shorter record has none. The
      // original bytes are kept here because lossy may alter a name that is not valid UTF-8.
      if (r.size() >= 3) f.raw_path = std::string(r.substr(2));
      f.path = lossy(f.raw_path);
      f.x = f.y = std::string(1, lead);
      f.kind = lead == '?' ? "untracked" : "ignored";
      s.files.push_back(std::move(f));
    }
  }
  if (s.branch) s.branch = lossy(*s.branch);
  if (s.upstream) s.upstream = lossy(*s.upstream);
  return s;
}

std::optional<Commit> parse_commit_fields(std::string_view record) {
  while (record.starts_with('\n')) record.remove_prefix(1);
  // The ninth field is the subject and keeps any further separator inside it. The length test on
  // the hash guarantees seven characters for the short form, and an empty piece fails the field
  // count, which is how parse_log drops the one after the last NUL.
  auto f = split(record, '\x1f', 9);
  if (f.size() < 9 || f[0].size() < 7) return std::nullopt;
  Commit c;
  c.sha = std::string(f[0]);
  c.short_sha = c.sha.substr(0, 7);
  // A root commit has an empty field here and ends up without parents.
  for (auto p : split(f[1], ' '))
    if (!p.empty()) c.parents.emplace_back(p);
  c.author = std::string(f[2]);
  c.email = std::string(f[3]);
  c.date = parse_i64(f[4]).value_or(0);
  c.committer = std::string(f[5]);
  c.commit_date = parse_i64(f[6]).value_or(0);
  std::string_view refs = f[7];
  std::size_t start = 0;
  // Splits at comma plus space: "HEAD -> main, tag: v1" gives "HEAD -> main" and "tag: v1". At the
  // last piece pos is the size, so start moves past the end and the loop stops.
  while (start <= refs.size()) {
    auto pos = refs.find(", ", start);
    if (pos == std::string_view::npos) pos = refs.size();
    auto piece = refs.substr(start, pos - start);
    if (!piece.empty()) c.refs.emplace_back(piece);
    start = pos + 2;
  }
  c.subject = std::string(f[8]);
  return c;
}

std::vector<Commit> parse_log(std::string_view output) {
  std::vector<Commit> out;
  for (auto piece : split(output, '\0'))
    if (auto c = parse_commit_fields(piece)) out.push_back(std::move(*c));
  return out;
}

// With the subject "Fix", "Fix\n\nWhy\n" gives "Why". git folds a first paragraph of several lines
// into one subject line; the raw text then does not begin with it and is returned whole.
std::string commit_body(std::string_view raw, std::string_view subject) {
  std::string body = trim_end(raw);
  if (body.starts_with(subject)) {
    std::size_t i = subject.size();
    while (i < body.size() && body[i] == '\n') ++i;
    return body.substr(i);
  }
  return body;
}

// Builds the file list from the name-status text, then looks up line counts for each file by path.
// A file absent from numstat keeps its default counts.
std::vector<FileChange> parse_changes(std::string_view name_status, std::string_view numstat) {
  std::vector<FileChange> files;
  auto ns = nul_records(name_status);
  for (std::size_t i = 0; i < ns.size();) {
    FileChange f;
    // Only the letter is used, so "R100" becomes "R" and the similarity score is dropped. Reading
    // index 0 relies on nul_records leaving no empty record.
    char letter = ns[i++][0];
    std::string first = i < ns.size() ? std::string(ns[i++]) : std::string();
    f.status = std::string(1, letter);
    // Copies and renames carry two paths, the old one first; reading just one would shift every
    // later entry.
    if (letter == 'C' || letter == 'R') {
      std::string second = i < ns.size() ? std::string(ns[i++]) : std::string();
      f.path = std::move(second);
      f.orig_path = std::move(first);
    } else {
      f.path = std::move(first);
    }
    files.push_back(std::move(f));
  }
  struct Count {
    std::string path;
    std::optional<std::uint32_t> add, del;
  };
  std::vector<Count> counts;
  auto pieces = split(numstat, '\0');
  for (std::size_t i = 0; i < pieces.size();) {
    auto rec = pieces[i++];
    if (rec.empty()) continue;
    // The limit of three keeps a tab inside a path.
    auto parts = split(rec, '\t', 3);
    while (parts.size() < 3) parts.emplace_back();
    Count c;
    c.add = parse_u32(parts[0]);
    c.del = parse_u32(parts[1]);
    // For a rename, -z leaves the third field empty and puts the old and new paths in the next two
    // pieces. The new one is kept because the files are matched by it.
    if (parts[2].empty()) {
      if (i < pieces.size()) ++i;  // the source path
      c.path = i < pieces.size() ? std::string(pieces[i++]) : std::string();
    } else {
      c.path = std::string(parts[2]);
    }
    counts.push_back(std::move(c));
  }
  for (auto& f : files) {
    for (const auto& c : counts) {
      // Compared as raw bytes, before lossy runs below, since the conversion could make two
      // different names equal.
      if (c.path == f.path) {
        f.additions = c.add;
        f.deletions = c.del;
        // git prints "-" for both counts of a binary file, so both are unset; a text file without
        // changed lines has zeros instead.
        f.binary = !c.add && !c.del;
        break;
      }
    }
    f.path = lossy(f.path);
    if (f.orig_path) f.orig_path = lossy(*f.orig_path);
  }
  return files;
}

std::vector<Remote> parse_remotes(std::string_view text) {
  std::vector<Remote> out;
  for (auto line : split_lines(text)) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    auto name = line.substr(0, tab);
    auto rest = line.substr(tab + 1);
    // Searching from the end finds the space before "(fetch)" or "(push)", so a space inside the
    // address does not cut it short.
    auto sp = rest.rfind(' ');
    auto url = sp == std::string_view::npos ? rest : rest.substr(0, sp);
    auto dir = sp == std::string_view::npos ? std::string_view{} : rest.substr(sp + 1);
    Remote* r = nullptr;
    // A remote normally appears on two lines, which are merged by name. The pointer is looked up
    // anew for each line because a later push_back may move the elements.
    for (auto& e : out)
      if (e.name == name) r = &e;
    if (!r) {
      out.push_back(Remote{std::string(name), {}, {}});
      r = &out.back();
    }
    if (dir == "(push)") r->push_url = std::string(url);
    else r->fetch_url = std::string(url);
  }
  // A remote listed without a push address pushes to its fetch address.
  for (auto& r : out)
    if (r.push_url.empty()) r.push_url = r.fetch_url;
  return out;
}

// Each line holds NUL-separated fields in the order of kBranchFormat. The remote names are needed
// because a slash may belong to either the remote or the branch.
std::vector<Branch> parse_branches(std::string_view text, const std::vector<std::string>& remotes) {
  std::vector<Branch> out;
  for (auto line : split_lines(text)) {
    auto f = split(line, '\0');
    if (f.size() < 7 || f[0].size() < 11) continue;
    Branch b;
    auto ref = f[0];
    if (ref.starts_with("refs/heads/")) {
      b.name = std::string(ref.substr(11));
    } else if (ref.starts_with("refs/remotes/")) {
      auto rest = ref.substr(13);
      std::string remote;
      // The longest matching name wins: with remotes "team" and "team/x", "team/x/main" belongs to
      // "team/x". The size test comes first so that the character after the name exists.
      for (const auto& r : remotes)
        if (r.size() > remote.size() && rest.size() > r.size() && rest.starts_with(r) && rest[r.size()] == '/')
          remote = r;
      if (remote.empty()) remote = std::string(rest.substr(0, rest.find('/')));
      // The remote's own symbolic HEAD is never a branch, and neither is any other
      // remote-tracking name ending in "/HEAD" (a local branch so named is listed).
      if (rest.ends_with("/HEAD")) continue;
      // The name keeps its remote prefix, as in "origin/main".
      b.name = std::string(rest);
      b.remote = std::move(remote);
      b.is_remote = true;
    } else {
      continue;
    }
    b.full_name = std::string(ref);
    b.sha = std::string(f[1]);
    if (!f[2].empty()) b.upstream = std::string(f[2]);
    // "gone" means an upstream is configured but its ref no longer exists. Otherwise the field is
    // like "ahead 2, behind 1", which the loop below takes apart.
    b.gone = f[3] == "gone";
    std::string_view track = f[3];
    std::size_t start = 0;
    while (start <= track.size()) {
      auto pos = track.find(", ", start);
      if (pos == std::string_view::npos) pos = track.size();
      auto piece = track.substr(start, pos - start);
      if (piece.starts_with("ahead ")) b.ahead = parse_u32(piece.substr(6)).value_or(0);
      else if (piece.starts_with("behind ")) b.behind = parse_u32(piece.substr(7)).value_or(0);
      start = pos + 2;
    }
    b.current = f[4] == "*";
    b.date = parse_i64(f[5]).value_or(0);
    b.subject = std::string(f[6]);
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<Stash> parse_stashes(std::string_view text) {
  std::vector<Stash> out;
  for (auto line : split_lines(text)) {
    auto f = split(line, '\x1f', 4);
    if (f.size() < 4) continue;
    Stash s;
    auto sel = f[0];
    std::optional<std::uint32_t> idx;
    // The prefix has seven characters and the closing brace one, so "stash@{12}" with ten leaves
    // two, "12".
    if (sel.size() > 7 && sel.starts_with("stash@{") && sel.ends_with("}"))
      idx = parse_u32(sel.substr(7, sel.size() - 8));
    // When the selector holds no number, as when git shows a date there, the position among the
    // stashes read so far stands in, which fits a listing from newest to oldest.
    s.index = idx.value_or(static_cast<std::uint32_t>(out.size()));
    s.name = std::string(sel);
    s.sha = std::string(f[1]);
    s.date = parse_i64(f[2]).value_or(0);
    auto subject = f[3];
    std::optional<std::string_view> after;
    if (subject.starts_with("WIP on ")) after = subject.substr(7);
    else if (subject.starts_with("On ")) after = subject.substr(3);
    if (after) {
      // A branch name can contain neither a colon nor a space, so the first ": " ends it: "WIP on
      // main: 1a2b3c4 Fix" gives branch "main" and message "1a2b3c4 Fix".
      auto colon = after->find(": ");
      if (colon != std::string_view::npos) {
        s.branch = std::string(after->substr(0, colon));
        s.message = std::string(after->substr(colon + 2));
      } else {
        s.message = std::string(*after);
      }
    } else {
      s.message = std::string(subject);
    }
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Tag> parse_tags(std::string_view text) {
  std::vector<Tag> out;
  for (auto line : split_lines(text)) {
    auto f = split(line, '\0');
    if (f.size() < 6) continue;
    Tag t;
    t.name = std::string(f[0]);
    t.annotated = f[1] == "tag";
    // An annotated tag has its own object, so the peeled hash in the fourth field is preferred,
    // giving what the tag points to. A lightweight tag leaves that field empty.
    t.sha = std::string(t.annotated && !f[3].empty() ? f[3] : f[2]);
    t.date = parse_i64(f[4]).value_or(0);
    t.message = std::string(f[5]);
    out.push_back(std::move(t));
  }
  return out;
}

std::set<std::string> parse_gitmodules(std::string_view text) {
  std::set<std::string> out;
  for (auto raw : split(text, '\n')) {
    std::string line = trim(raw);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The whole key is compared, so section headers and other settings are passed over.
    if (trim(std::string_view(line).substr(0, eq)) != "path") continue;
    std::string value = trim(std::string_view(line).substr(eq + 1));
    // Removes surrounding quotes, then trailing slashes: "libs/a/" in quotes becomes libs/a.
    std::size_t b = 0, e = value.size();
    while (b < e && value[b] == '"') ++b;
    while (e > b && value[e - 1] == '"') --e;
    value = value.substr(b, e - b);
    while (!value.empty() && value.back() == '/') value.pop_back();
    out.insert(value);
  }
  return out;
}

}  // namespace kivo::git

/*
 * Decides whether a path in a project is ignored, by git-style rule files. Each rule file's text
 * is parsed by RuleSet::add_lines into patterns, which RuleSet::match tries from last to first,
 * using plain comparisons where it can and the wildcard matcher dowild otherwise.
 * IgnoreMatcher::is_ignored walks a path from its top folder down and asks the rules of the
 * nearest folder first, then those further up, then the user's global rules. Folder rules are read
 * on first use and cached until clear_cache; the global rules are read once, at construction.
 */
#include "files/watcher/ignore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "files/fsops.hpp"
#include "files/project.hpp"
#include "platform/text.hpp"

namespace kivo::watcher {

namespace fs = std::filesystem;

// The leading dot is tested first, so a name without one is turned down whatever
// fsops::is_temp_name would say.
bool is_temp_name(std::string_view name) {
  return !name.empty() && name.front() == '.' && fsops::is_temp_name(name);
}

namespace gitignore {

namespace {

// Rule files larger than this are not rule files anyone wrote by hand; reading them whole
// would let one odd file stall every listing.
constexpr std::size_t kRuleFileCap = 4 * 1024 * 1024;

// How a pattern is compared: equal to its text, ending in its text after one leading "*", or
// through dowild.
enum class Fast { Literal, Suffix, Glob };

}  // namespace

// One parsed rule line. The flags hold what was stripped from the text, so matching never looks at
// "!" or the outer slashes again.
struct RuleSet::Pattern {
  std::string text;     // the glob, without "!", leading "/" and trailing "/"
  bool negated = false;
  bool dir_only = false;
  bool basename = false;  // no "/" inside: matched against the last name only
  Fast fast = Fast::Glob;
  std::string literal;    // the literal or the suffix of the fast forms
};

namespace {

bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Tests one byte against a bracket expression. For "[a-c]x" and 'b', p comes in as "a-c]x" and
// leaves as "x" with a true result. When ok is false the result means nothing and p has not moved.
bool match_class(std::string_view& p, unsigned char t, bool& ok) {
  // p points just after '['. On return p points after the closing ']'.
  size_t i = 0;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  unsigned char prev = 0;
  bool have_prev = false;
  while (i < p.size()) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    // A "]" in first place, also after "!" or "^", is a member and not the end: "[]a]" holds ']'
    // and 'a'.
    if (c == ']' && !first) {
      p.remove_prefix(i + 1);
      ok = true;
      return matched != negate;
    }
    first = false;
    if (c == '\\' && i + 1 < p.size()) {
      c = static_cast<unsigned char>(p[++i]);
      if (c == t) matched = true;
      prev = c;
      have_prev = true;
      ++i;
      continue;
    }
    // A "-" is a range only with a single character before it and something other than "]" after
    // it. In "[a-c-e]" the first makes the range a to c and clears have_prev, so the second is a
    // plain '-' and 'e' stands alone.
    if (c == '-' && have_prev && i + 1 < p.size() && p[i + 1] != ']') {
      unsigned char hi = static_cast<unsigned char>(p[i + 1]);
      size_t adv = 2;
      if (hi == '\\' && i + 2 < p.size()) {
        hi = static_cast<unsigned char>(p[i + 2]);
        adv = 3;
      }
      if (t >= prev && t <= hi) matched = true;
      have_prev = false;
      i += adv;
      continue;
    }
    // A "[:" with no ":]" after it falls through and is taken as a plain "[".
    if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      size_t end = p.find(":]", i + 2);
      if (end != std::string_view::npos) {
        std::string_view cls = p.substr(i + 2, end - i - 2);
        bool m = false;
        if (cls == "alnum") m = std::isalnum(t);
        else if (cls == "alpha") m = std::isalpha(t);
        else if (cls == "blank") m = t == ' ' || t == '\t';
        else if (cls == "cntrl") m = std::iscntrl(t);
        else if (cls == "digit") m = std::isdigit(t);
        else if (cls == "graph") m = std::isgraph(t);
        else if (cls == "lower") m = std::islower(t);
        else if (cls == "print") m = std::isprint(t);
        else if (cls == "punct") m = std::ispunct(t);
        else if (cls == "space") m = std::isspace(t);
        else if (cls == "upper") m = std::isupper(t);
        else if (cls == "xdigit") m = std::isxdigit(t);
        else {
          ok = false;  // an unknown class makes the pattern unusable, as in git
          return false;
        }
        if (m) matched = true;
        // A named class has no single value that a range could start from.
        have_prev = false;
        i = end + 2;
        continue;
      }
    }
    if (c == t) matched = true;
    prev = c;
    have_prev = true;
    ++i;
  }
  ok = false;  // no closing bracket
  return false;
}

// The aborts tell the stars further out when to give up. AbortAll ends the search, as a later
// starting point has even less text; AbortToStarStar says a single "*" met a "/" it cannot cross,
// so only a "**" may go on trying.
enum class Wm { Match, NoMatch, AbortAll, AbortToStarStar };

// git's wildmatch with WM_PATHNAME: "*" and "?" stop at "/", "**" between slashes crosses
// them, "**/" also matches no folder at all.
Wm dowild(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    char pc = p.front();
    // With the text used up, only stars can still match, as they also stand for nothing.
    if (t.empty() && pc != '*') return Wm::AbortAll;
    switch (pc) {
      // The backslash is dropped and the character after it compared as it stands; the shared step
      // below the switch then consumes both sides.
      case '\\': {
        p.remove_prefix(1);
        if (p.empty()) return Wm::NoMatch;
        if (t.front() != p.front()) return Wm::NoMatch;
        break;
      }
      case '?':
        if (t.front() == '/') return Wm::NoMatch;
        break;
      case '[': {
        if (t.front() == '/') return Wm::NoMatch;
        std::string_view rest = p.substr(1);
        bool ok = false;
        bool m = match_class(rest, static_cast<unsigned char>(t.front()), ok);
        if (!ok) return Wm::AbortAll;
        if (!m) return Wm::NoMatch;
        // match_class has already moved past the "]", so the shared step below the switch must be
        // skipped.
        p = rest;
        t.remove_prefix(1);
        continue;
      }
      case '*': {
        bool at_start_or_slash = true;  // set below from the caller's view
        (void)at_start_or_slash;
        size_t stars = 0;
        while (stars < p.size() && p[stars] == '*') ++stars;
        bool match_slash = false;
        std::string_view after = p.substr(stars);
        if (stars >= 2) {
          // Whether the "**" stands right after a "/" (or at the pattern's start) is
          // tracked by the caller through the prev flag in p's original string; here the
          // pattern passed in always begins at such a boundary or inside a name.
          match_slash = true;
        }
        p = after;
        if (match_slash) {
          // Boundary test done by dowild_at: a "**" not between slashes came in as "*".
          if (!p.empty() && p.front() == '/') {
            if (dowild(p.substr(1), t) == Wm::Match) return Wm::Match;
          }
        }
        if (p.empty()) {
          if (!match_slash && t.find('/') != std::string_view::npos) return Wm::AbortToStarStar;
          return Wm::Match;
        }
        if (!match_slash && p.front() == '/') {
          size_t slash = t.find('/');
          if (slash == std::string_view::npos) return Wm::AbortAll;
          t.remove_prefix(slash);
          continue;  // the slash itself is matched by the literal below
        }
        while (!t.empty()) {
          // When an ordinary character follows the star, only places holding that character can
          // match. Skipping to the next one saves a recursive call for each byte between.
          if (!is_special(p.front())) {
            char want = p.front();
            while (!t.empty() && (match_slash || t.front() != '/') && t.front() != want) t.remove_prefix(1);
            if (t.empty() || t.front() != want) return Wm::NoMatch;
          }
          Wm m = dowild(p, t);
          if (m != Wm::NoMatch) {
            // A "**" may cross the slash that stopped an inner star, so it ignores that abort and
            // tries the next place; other outcomes are final.
            if (!match_slash || m != Wm::AbortToStarStar) return m;
          } else if (!match_slash && t.front() == '/') {
            return Wm::AbortToStarStar;
          }
          t.remove_prefix(1);
        }
        return Wm::AbortAll;
      }
      default:
        if (t.front() != pc) return Wm::NoMatch;
        break;
    }
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  // The pattern must cover the whole text; a matching beginning is not enough.
  return t.empty() ? Wm::Match : Wm::NoMatch;
}

// A "**" counts as crossing folders only between slashes or at the ends; elsewhere git
// reads it as a single "*". Rewriting those once at parse time keeps dowild simple.
std::string normalise_stars(std::string_view p) {
  std::string out;
  for (size_t i = 0; i < p.size();) {
    // An escaped pair is copied whole, so the star of "\*" is not counted in a run.
    if (p[i] == '\\' && i + 1 < p.size()) {
      out.append(p.substr(i, 2));
      i += 2;
      continue;
    }
    if (p[i] == '*') {
      size_t j = i;
      while (j < p.size() && p[j] == '*') ++j;
      bool before = i == 0 || p[i - 1] == '/';
      bool after = j == p.size() || p[j] == '/';
      if (j - i >= 2 && before && after)
        out += "**";
      else
        out += "*";
      i = j;
      continue;
    }
    out.push_back(p[i++]);
  }
  return out;
}

// Both aborts count as no match here; they matter only inside dowild.
bool wildmatch(const std::string& pattern, std::string_view text) { return dowild(pattern, text) == Wm::Match; }

// Gives nothing when the file cannot be opened, is not a regular file or exceeds the cap.
// O_NONBLOCK keeps a FIFO under a rule file's name from holding up the open.
std::optional<std::string> read_small(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kRuleFileCap) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // The file may have become shorter since fstat; the unread zero bytes must not reach the parser.
  out.resize(got);
  return out;
}

}  // namespace

// Appends to the patterns already held, so one set can take several files. As match lets the last
// hit win, a text added later overrides an earlier one.
void RuleSet::add_lines(std::string_view text) {
  // A UTF-8 byte-order mark would otherwise become part of the first pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // Trailing blanks are dropped unless escaped with a backslash.
    while (!line.empty() && line.back() == ' ') {
      // An odd number of backslashes before the blank escapes it, while an even number is made of
      // escaped backslashes: one before the blank keeps it, two let it go.
      size_t bs = 0;
      for (size_t k = line.size() - 1; k > 0 && line[k - 1] == '\\'; --k) ++bs;
      if (bs % 2 == 1) break;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    auto pat = std::make_shared<Pattern>();
    if (line.front() == '!') {
      pat->negated = true;
      line.remove_prefix(1);
    }
    // Removed before the slash test below, so "build/" still counts as a bare name and matches
    // folders of that name at any depth.
    if (!line.empty() && line.back() == '/') {
      pat->dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // Must be worked out before the leading "/" goes. "/build" holds a slash and so matches only
    // directly in the rules' folder, while "build" matches at any depth below it.
    pat->basename = line.find('/') == std::string_view::npos;
    if (!line.empty() && line.front() == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    pat->text = normalise_stars(line);
    bool special = false;
    for (char c : pat->text)
      if (is_special(c)) special = true;
    if (!special) {
      pat->fast = Fast::Literal;
      pat->literal = pat->text;
    } else if (pat->basename && pat->text.size() > 1 && pat->text[0] == '*') {
      // A bare name such as "*.o" needs only a suffix test on ".o", provided nothing after the
      // star is special. Patterns with a slash are left out, as their star must not cross folders.
      bool rest_special = false;
      for (size_t i = 1; i < pat->text.size(); ++i)
        if (is_special(pat->text[i])) rest_special = true;
      if (!rest_special) {
        pat->fast = Fast::Suffix;
        pat->literal = pat->text.substr(1);
      }
    }
    // An unusable bracket expression is skipped like git skips it; test it on an empty
    // probe once so that matching never meets it.
    if (pat->fast == Fast::Glob) {
      bool bad = false;
      for (size_t i = 0; i < pat->text.size(); ++i) {
        if (pat->text[i] == '\\') {
          ++i;
          continue;
        }
        if (pat->text[i] == '[') {
          std::string_view rest = std::string_view(pat->text).substr(i + 1);
          bool ok = false;
          match_class(rest, 'a', ok);
          if (!ok) bad = true;
        }
      }
      if (bad) continue;
    }
    patterns_.push_back(std::move(pat));
  }
}

bool RuleSet::empty() const { return patterns_.empty(); }

// `rel` is relative to the folder the rules belong to. The search runs backwards and stops at the
// first hit, so the last matching line decides: after "*.log" and "!keep.log", "keep.log" is
// Whitelist and "a.log" is Ignore. None leaves the decision to the caller's other rules.
Match RuleSet::match(std::string_view rel, bool is_dir) const {
  std::string_view base = rel;
  if (size_t slash = rel.rfind('/'); slash != std::string_view::npos) base = rel.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& p = **it;
    if (p.dir_only && !is_dir) continue;
    bool hit = false;
    if (p.basename) {
      switch (p.fast) {
        case Fast::Literal: hit = base == p.literal; break;
        case Fast::Suffix: hit = base.size() >= p.literal.size() && base.ends_with(p.literal); break;
        case Fast::Glob: hit = wildmatch(p.text, base); break;
      }
    } else {
      hit = p.fast == Fast::Literal ? rel == p.literal : wildmatch(p.text, rel);
    }
    if (hit) return p.negated ? Match::Whitelist : Match::Ignore;
  }
  return Match::None;
}

// Lines of ".ignore" are added after those of ".gitignore" and so win where the two disagree. Null
// stands for a folder with no usable rule, which lets callers skip it.
std::shared_ptr<const RuleSet> folder_rules(const fs::path& folder, bool is_root) {
  auto set = std::make_shared<RuleSet>();
  bool any = false;
  for (const char* name : {".gitignore", ".ignore"}) {
    if (auto text = read_small(folder / name)) {
      set->add_lines(*text);
      any = true;
    }
  }
  if (is_root) {
    if (auto text = read_small(folder / ".git" / "info" / "exclude")) {
      set->add_lines(*text);
      any = true;
    }
  }
  if (!any || set->empty()) return nullptr;
  return set;
}

namespace {

std::optional<std::string> home() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  return std::string(h);
}

// An empty path means neither variable is set to anything; callers test for that before joining
// names to it.
fs::path xdg_config() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
  if (auto h = home()) return fs::path(*h) / ".config";
  return {};
}

std::string lower(std::string s) {
  // std::tolower is defined only for unsigned char values and EOF, hence the cast for bytes above
  // 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A configuration line or value without the blanks around it and a carriage return at its end.
std::string config_text(std::string_view s) { return std::string(text::trim_end(text::trim_start(s, " \t"), " \t\r")); }

// The value of core.excludesFile in one git configuration file (the last one wins).
std::optional<std::string> excludes_setting(const fs::path& config) {
  auto text = read_small(config);
  if (!text) return std::nullopt;
  std::optional<std::string> found;
  bool in_core = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string line = config_text(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t end = line.find(']');
      // The text between the brackets: in "[core]" the "]" is at 5, so 4 characters are taken from
      // 1. A section with a subsection name does not equal "core" and is passed over.
      std::string section = lower(config_text(line.substr(1, end == std::string::npos ? std::string::npos : end - 1)));
      in_core = section == "core";
      continue;
    }
    if (!in_core) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (lower(config_text(line.substr(0, eq))) != "excludesfile") continue;
    std::string value = config_text(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.starts_with("~/")) {
      // Only the "~" is replaced, as substr(1) keeps the slash. Without a home folder the value
      // stays as written.
      if (auto h = home()) value = *h + value.substr(1);
    }
    // An empty value is stored too: it counts as set, so global_text looks no further and ends up
    // with no global rules.
    found = value;
  }
  return found;
}

}  // namespace

namespace {

// The first source that names a file wins: the home folder's ".gitconfig", then the "git/config"
// below the XDG folder, then the default "git/ignore" beside it. The later ones are not merged in.
std::optional<std::string> global_text() {
  std::optional<std::string> file;
  if (auto h = home()) file = excludes_setting(fs::path(*h) / ".gitconfig");
  fs::path xdg = xdg_config();
  if (!file && !xdg.empty()) file = excludes_setting(xdg / "git" / "config");
  if (!file && !xdg.empty()) file = (xdg / "git" / "ignore").string();
  if (!file || file->empty()) return std::nullopt;
  return read_small(*file);
}

}  // namespace

std::shared_ptr<const RuleSet> global_rules() {
  auto text = global_text();
  if (!text) return nullptr;
  auto set = std::make_shared<RuleSet>();
  set->add_lines(*text);
  if (set->empty()) return nullptr;
  return set;
}

}  // namespace gitignore

IgnoreMatcher::IgnoreMatcher(fs::path root) : root_(std::move(root)), global_(gitignore::global_rules()) {}

// Needed after a rule file changes, as cached rules are not checked against the disk. The global
// rules stay as they were.
void IgnoreMatcher::clear_cache() { cache_.clear(); }

// A folder without rules is cached as null, so the disk is not asked again for it. The cache owns
// the result: do not keep the pointer past clear_cache. No lock is taken here.
const gitignore::RuleSet* IgnoreMatcher::rules_for(const std::string& folder_rel) {
  auto it = cache_.find(folder_rel);
  if (it == cache_.end()) {
    fs::path folder = folder_rel.empty() ? root_ : root_ / folder_rel;
    it = cache_.emplace(folder_rel, gitignore::folder_rules(folder, folder_rel.empty())).first;
  }
  return it->second.get();
}

// `rel` is relative to the root, with "/" between names. Every folder on the way is judged before
// the path itself, and the first one ignored settles the answer.
bool IgnoreMatcher::is_ignored(std::string_view rel, bool is_dir) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    // Empty pieces are dropped, so "a//b/" is read as "a/b".
    if (end > start) pieces.push_back(rel.substr(start, end - start));
    start = end + 1;
  }
  // A path with no names in it, such as the empty one for the root, is answered as ignored.
  if (pieces.empty()) return true;
  // These names are refused at any depth, before any rule is asked, so no "!" line can bring them
  // back.
  for (auto p : pieces)
    if (project::is_skipped_name(p) || is_temp_name(p)) return true;

  // Folder paths joined from the pieces: prefix[d] is the first d pieces.
  std::vector<std::string> prefix(pieces.size() + 1);
  // For "a/b/c" this gives "", "a", "a/b" and "a/b/c"; the empty one is the root's key in
  // rules_for.
  for (size_t d = 1; d <= pieces.size(); ++d)
    prefix[d] = d == 1 ? std::string(pieces[0]) : prefix[d - 1] + "/" + std::string(pieces[d - 1]);

  // Going from the top down means an ignored folder cannot be opened again from below: with
  // "build/" ignored, "!build/keep" has no effect.
  for (size_t d = 1; d <= pieces.size(); ++d) {
    // Whatever has a piece after it must be a folder; only the last piece depends on the caller's
    // is_dir.
    bool cand_dir = d < pieces.size() ? true : is_dir;
    bool decided = false;
    // Runs from d - 1 down to 0, so the nearest folder's rules speak before those of the folders
    // above.
    for (size_t f = d; f-- > 0;) {
      const gitignore::RuleSet* rules = rules_for(prefix[f]);
      if (!rules) continue;
      std::string_view cand = prefix[d];
      // Rules see paths relative to their own folder: for "a/b" and the rules in "a", the prefix
      // and its slash go and "b" is left.
      if (f > 0) cand.remove_prefix(prefix[f].size() + 1);
      auto m = rules->match(cand, cand_dir);
      if (m == gitignore::Match::Ignore) return true;
      if (m == gitignore::Match::Whitelist) {
        // A "!" hit overrules the folders above and the global rules, but just for this level;
        // deeper pieces are still judged.
        decided = true;
        break;
      }
    }
    if (decided || !global_) continue;
    // Global patterns are matched from the project's root, and only an Ignore from them counts.
    if (global_->match(prefix[d], cand_dir) == gitignore::Match::Ignore) return true;
  }
  return false;
}

}  // namespace kivo::watcher

/*
 * Confines caller-supplied relative paths to a project root and decides which folders may be a
 * root. Containment is judged by comparing path components as text, so it holds only between
 * canonical paths; validate_root returns the canonical root that the other functions expect.
 * resolve folds the text, canonicalises the existing part on disk, then tests containment, while
 * resolve_content also follows a final link. Nothing is cached or shared, so an answer describes
 * the disk only at the moment of the call.
 */
#include "files/project.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <pwd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include "files/fsops.hpp"
#include "platform/glib.hpp"

namespace kivo::project {

namespace fs = std::filesystem;

namespace {

// The names of a path without the empty elements a trailing "/" leaves behind.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    if (part.empty()) continue;
    // "/a/./b" is "/a/b", as the open projects' keys read it; "./a" and "a" stay apart.
    if (part == "." && !out.empty()) continue;
    out.push_back(part.string());
  }
  return out;
}

// Uses lstat, so a dangling link counts as existing: resolve then keeps it in the prefix, where
// real_path fails, instead of taking it for a folder yet to be created.
bool lexists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_link(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}


// A NUL is refused because system calls stop reading at it and would act on a shorter name than
// the one checked.
bool is_plain_name(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

// Removes trailing "/" and "/." so that the last element is the path's real last name.
fs::path strip_trailing(fs::path p) {
  std::string s = p.string();
  // The size guards keep "/" and "/." from shrinking to nothing. "a/./" loses its slash, then
  // "/.", and ends as "a".
  for (;;) {
    if (s.size() > 1 && s.back() == '/') {
      s.pop_back();
    } else if (s.size() > 2 && s.ends_with("/.")) {
      s.resize(s.size() - 2);
    } else {
      break;
    }
  }
  return fs::path(s);
}

}  // namespace

Result<fs::path, int> real_path(const fs::path& p) {
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (!resolved) return std::unexpected(errno);
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

// Compares whole components, so "/a/bc" is not inside "/a/b", and the root counts as inside
// itself. ".." is not folded here, so callers must have resolved it first.
bool inside(const fs::path& root, const fs::path& path) {
  auto r = components(root);
  auto p = components(path);
  if (p.size() < r.size()) return false;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i] != p[i]) return false;
  return true;
}

bool same_components(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// Judges a link whose target does not exist by the target's nearest existing ancestor. With "/p/a"
// linking to "new/x.txt" and no "/p/new", it climbs from "/p/new/x.txt" through "/p/new" to "/p"
// and tests that one's real path.
bool dangling_target_inside(const fs::path& root, const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return false;
  fs::path parent = strip_trailing(link).parent_path();
  if (parent.empty()) return false;
  fs::path candidate = target.is_absolute() ? target : parent / target;
  for (;;) {
    candidate = strip_trailing(candidate);
    if (lexists(candidate)) {
      auto canon = real_path(candidate);
      return canon && inside(root, *canon);
    }
    // A ".." below a missing folder cannot be settled on disk, so it is refused rather than
    // climbed past.
    if (!is_plain_name(candidate.filename().string())) return false;
    fs::path up = candidate.parent_path();
    if (up.empty() || up == candidate) return false;
    candidate = up;
  }
}

Result<fs::path> resolve(const fs::path& root, std::string_view rel) {
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return fail(kOutside);

  // Textual folding first: "x/.." is the root whatever "x" is on disk.
  std::vector<std::string> stack;
  size_t start = 0;
  // The bound is inclusive so that an empty `rel` still yields one empty segment, which is skipped
  // and leads to the root. "a/../b" leaves just "b"; "a/../../b" pops an empty stack and fails.
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view seg = rel.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (stack.empty()) return fail(kOutside);
      stack.pop_back();
      continue;
    }
    if (!is_plain_name(seg)) return fail(kOutside);
    stack.emplace_back(seg);
  }
  if (stack.empty()) return root;

  // Walk the existing prefix (all but the last segment), then canonicalise it so that a
  // linked folder on the way cannot lead out of the root.
  fs::path prefix = root;
  size_t consumed = 0;
  // The last segment stays out so that a link there is returned as itself, not as its target. For
  // "a/b/c.txt" with only "a" on disk, the loop stops at consumed = 1, and "b/c.txt" is appended
  // to the real path of "a".
  while (consumed + 1 < stack.size()) {
    fs::path next = prefix / stack[consumed];
    if (!lexists(next)) break;
    prefix = std::move(next);
    ++consumed;
  }
  auto canon = real_path(prefix);
  if (!canon || !inside(root, *canon)) return fail(kOutside);

  fs::path result = *canon;
  for (size_t i = consumed; i < stack.size(); ++i) result /= stack[i];

  // A missing file is no link either, so paths about to be created leave here.
  if (!is_link(result)) return result;
  auto target = real_path(result);
  if (target) {
    if (inside(root, *target)) return result;
    return fail(kOutside);
  }
  // ENOENT alone gets the second look; a link loop, for one, fails with another code and is
  // refused.
  if (target.error() == ENOENT && dangling_target_inside(root, result)) return result;
  return fail(kOutside);
}

// Gives the path to read from: a final link is replaced by its target. A dangling link that
// resolve accepts fails here, since there is nothing behind it to read.
Result<fs::path> resolve_content(const fs::path& root, std::string_view rel) {
  auto path = TRY(resolve(root, rel));
  if (!is_link(path)) return path;
  auto target = real_path(path);
  if (!target) return fail(kOutside);
  return *target;
}


namespace {

// Folders that are never a project: opening one would watch and list a whole system.
constexpr std::array<const char*, 15> kRefusedRoots = {
    "/",        "/Users", "/home", "/System",   "/System/Volumes", "/Library",     "/usr",        "/bin",
    "/etc",     "/private", "/private/etc", "/var", "/private/var", "C:\\", "C:\\Windows"};

constexpr std::string_view kFirmlink = "/System/Volumes/Data";

// An empty HOME counts as unset and falls through to the user database.
std::optional<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

bool has_parent(const fs::path& p) {
  auto c = components(p);
  return !(c.empty() || (c.size() == 1 && c[0] == "/"));
}

// Full Unicode lower-casing of UTF-8 text.
std::string lower_unicode(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return glib::utf8_down(text).value_or(std::string(text));
}

}  // namespace

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A length of 0 marks a byte that cannot start a sequence, such as a stray continuation byte.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + len <= s.size();
    uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF. The bytes C0 AF decode to 0x2F,
    // below the two-byte minimum of 0x80, so they do not pass as "/".
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
               (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Advances a single byte, so a sequence cut short after E2 82 becomes two replacement
      // characters and valid text right after it is kept.
      ++i;
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

Result<fs::path> validate_root(std::string_view path) {
  if (path.empty() || path[0] != '/') return fail("project path must be absolute");
  auto canon = real_path(fs::path(std::string(path)));
  if (!canon) return fail(fmt::format("cannot open project: {}", fsops::FsError::os(canon.error()).text));
  struct stat st;
  if (::stat(canon->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("project path is not a directory");

  std::vector<fs::path> refused(kRefusedRoots.begin(), kRefusedRoots.end());
  if (auto home = home_dir()) {
    if (auto ch = real_path(*home)) refused.push_back(*ch);
    refused.emplace_back(*home);
  }
  std::optional<fs::path> alt;
  std::string text = canon->string();
  // "/System/Volumes/Data/Users" is also tested as "/Users", and the bare prefix as "/", which has
  // no parent and is refused.
  if (text.starts_with(kFirmlink)) alt = fs::path("/" + text.substr(kFirmlink.size()));

  bool refuse = !has_parent(*canon) || (alt && !has_parent(*alt));
  fs::path given{std::string(path)};
  for (const auto& r : refused) {
    if (refuse) break;
    // The path as given is compared too: where "/bin" is a link to "/usr/bin", the canonical form
    // matches no entry.
    refuse = same_components(r, *canon) || same_components(r, given) || (alt && same_components(r, *alt));
  }
  if (refuse) return fail(fmt::format("refusing to open {} as a project (system or home root)", canon->string()));
  return *canon;
}

// Invalid bytes are replaced before lower-casing, so names differing only in such bytes compare
// equal.
bool same_ignoring_case(const fs::path& a, const fs::path& b) {
  return lower_unicode(lossy(a.string())) == lower_unicode(lossy(b.string()));
}

// Takes the real path only when it differs by letter case alone; a path that goes through a link
// to another name, or does not exist, keeps its spelling.
fs::path on_disk_case(const fs::path& path) {
  auto canon = real_path(path);
  if (!canon) return path;
  if (same_components(*canon, path)) return path;
  if (same_ignoring_case(*canon, path)) return *canon;
  return path;
}

// The root itself gives an empty string, distinct from nullopt for a path outside it. Names that
// are not valid UTF-8 come out altered, so the result may not lead back to the file.
std::optional<std::string> to_rel(const fs::path& root, const fs::path& path) {
  auto r = components(root);
  auto p = components(path);
  if (p.size() < r.size()) return std::nullopt;
  for (size_t i = 0; i < r.size(); ++i)
    if (r[i] != p[i]) return std::nullopt;
  std::string out;
  for (size_t i = r.size(); i < p.size(); ++i) {
    if (!is_plain_name(p[i])) return std::nullopt;
    if (!out.empty()) out.push_back('/');
    out += lossy(p[i]);
  }
  return out;
}

ProjectInfo info_for(const fs::path& root) {
  ProjectInfo info;
  info.root = lossy(root.string());
  fs::path stripped = strip_trailing(root);
  std::string last = stripped.filename().string();
  // For "/" there is no last name, so the whole root text serves as the name.
  info.name = is_plain_name(last) && stripped.has_parent_path() ? lossy(last) : info.root;
  return info;
}

// Matches one exact name, not a path, and minds case: "Build" is not skipped.
bool is_skipped_name(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kSkipped = {
      ".git",   "dist",   "build",    ".next",     ".venv",       ".nuxt",        "target",      ".turbo",
      ".cache", "coverage", ".DS_Store", "__pycache__", ".svelte-kit", "node_modules", ".parcel-cache"};
  for (auto s : kSkipped)
    if (s == name) return true;
  return false;
}

}  // namespace kivo::project

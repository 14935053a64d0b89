/*
 * Vets names, revisions and URLs by their text alone, without running git or looking at a
 * repository, and turns the output of a refused push into sentences for the user. The need_
 * functions wrap a test as a Status whose error is ready to show, so a caller can pass it straight
 * up. Names, revisions and URLs are tested on decoded code points rather than bytes, while remote
 * names are held to a small ASCII set and need no decoding. Nothing is kept between calls.
 */
#include "git/checks.hpp"

#include <vector>

#include <fmt/format.h>

#include "git/runner.hpp"

namespace kivo::git {
namespace {

// Reads the code points of `s`; an invalid sequence reads as U+FFFD (one byte).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  std::string text = lossy(s);
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte alone sets the length, which counts on lossy having left well-formed UTF-8.
    // The bytes C3 A9 give length 2, then 0x03 shifted by six and joined with 0x29, which is
    // U+00E9.
    int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The Unicode white space set, not just ASCII. Testing bytes instead would refuse good names:
// U+00C5 is encoded as C3 85, and 0x85 on its own is a space here.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// Follows git's own rules for reference names and adds a length limit in bytes. A leading dash is
// refused because git would read the name as an option. HEAD and @ are refused as whole names, so
// "topic/HEAD" still passes.
bool valid_ref_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name.front() == '-' || name.front() == '/') return false;
  if (name == "HEAD" || name == "@") return false;
  if (name.back() == '.' || name.back() == '/') return false;
  if (name.ends_with(".lock")) return false;
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos ||
      name.find("@{") != std::string_view::npos)
    return false;
  for (char32_t c : code_points(name)) {
    if (is_control(c) || is_space(c)) return false;
    switch (c) {
      case '~': case '^': case ':': case '?': case '*': case '[': case '\\':
        return false;
      default:
        break;
    }
  }
  std::size_t start = 0;
  // Walks the slash-separated parts, since a leading dot or a ".lock" ending is barred in each of
  // them: "a.lock/b" fails here although the whole name ends well. For "a/b" start goes 0, 2, 4
  // and the loop ends past the size of 3.
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    auto comp = name.substr(start, slash - start);
    if (comp.empty() || comp.front() == '.' || comp.ends_with(".lock")) return false;
    start = slash + 1;
  }
  return true;
}

// A slash is refused too, so a remote name is a single path component.
bool valid_remote_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  if (name.front() == '-' || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_';
    if (!ok) return false;
  }
  return name.find("..") == std::string_view::npos;
}

Status need_ref(std::string_view name) {
  if (!valid_ref_name(name)) return fail(fmt::format("invalid name: {}", name));
  return {};
}

Status need_remote(std::string_view name) {
  if (!valid_remote_name(name)) return fail(fmt::format("invalid remote name: {}", name));
  return {};
}

// Looser than a reference name, because revision syntax has to pass: "HEAD~2" and "main^" are
// accepted here but refused by valid_ref_name.
Status need_rev(std::string_view rev) {
  auto refuse = [&] { return fail(fmt::format("invalid revision: {}", rev)); };
  if (rev.empty() || rev.size() > 512 || rev.front() == '-') return refuse();
  for (char32_t c : code_points(rev))
    if (c <= 0x20 || (c >= 0x7F && c <= 0x9F) || is_space(c)) return refuse();
  return {};
}

// Tests a trimmed copy, so " -x" is caught as "-x". Spaces inside the URL pass; tabs and line
// breaks inside it do not. The error leaves the URL out.
Status need_url(std::string_view url) {
  std::string t = trim(url);
  if (t.empty() || t.front() == '-') return fail("invalid URL");
  for (char32_t c : code_points(t))
    if (is_control(c)) return fail("invalid URL");
  return {};
}

// Reads tab-separated lines of flag, "from:to" and summary. The line "!",
// "refs/heads/main:refs/heads/main", "[rejected] (fetch first)" yields ref "main" and reason
// "fetch first", hence the advice to pull.
std::optional<std::string> push_rejections(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    auto line = text.substr(start, nl - start);
    start = nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    std::size_t f = 0;
    // Running while f equals the size keeps an empty last field, so "a" followed by a tab gives
    // two fields.
    while (f <= line.size()) {
      auto tab = line.find('\t', f);
      if (tab == std::string_view::npos) tab = line.size();
      fields.push_back(line.substr(f, tab - f));
      f = tab + 1;
    }
    if (fields.size() < 2 || fields[0] != "!") continue;
    auto ref = fields[1];
    // The part after the last colon is the name on the remote, which is the one that was refused.
    if (auto colon = ref.rfind(':'); colon != std::string_view::npos) ref = ref.substr(colon + 1);
    if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
    else if (ref.starts_with("refs/tags/")) ref.remove_prefix(10);
    std::string summary = fields.size() > 2 ? trim(fields[2]) : std::string();
    std::optional<std::string> reason;
    // The reason is the text in the last parentheses. Without any, reason stays unset, matches
    // none of the known reasons, and the summary is shown as git wrote it.
    if (auto paren = summary.rfind('('); paren != std::string::npos) {
      std::string r = summary.substr(paren + 1);
      while (!r.empty() && r.back() == ')') r.pop_back();
      reason = trim(r);
    }
    std::string sentence;
    if (reason == "stale info")
      sentence = fmt::format(
          "Push of {} rejected: the remote branch changed since your last fetch. Fetch and check it, then push again.",
          ref);
    else if (reason == "non-fast-forward" || reason == "fetch first")
      sentence = fmt::format("Push of {} rejected: the remote has commits you don't have. Pull, then push again.", ref);
    else
      sentence = fmt::format("Push of {} rejected: {}", ref, summary);
    if (!out.empty()) out += '\n';
    out += sentence;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace kivo::git

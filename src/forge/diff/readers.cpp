/*
 * Cuts unified git diff text into per-file pieces, reads line numbers out of hunk header words and
 * hashes two texts into a short key. The filter and the section map both walk the text through one
 * line splitter and switch file at a "diff --git " line, copying the lines they keep unchanged,
 * line ends included. Nothing is remembered between calls.
 */
#include "forge/diff/readers.hpp"

#include <charconv>

#include "platform/crypto/hash.hpp"

namespace kivo::forge::gitea {
namespace {

constexpr std::string_view kHeader = "diff --git ";

// Calls `each` with every line of `text`, its line end included.
template <class F>
void each_line(std::string_view text, F&& each) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = end == std::string_view::npos ? text : text.substr(0, end + 1);
    // A last line without "\n" is the whole rest of the text, so taking it off empties `text` and
    // ends the loop.
    text.remove_prefix(line.size());
    each(line);
  }
}

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                        s.back() == '\f' || s.back() == '\v'))
    s.remove_suffix(1);
  return s;
}

// Given "a/old.c b/new.c", both "old.c" and "new.c" match, so a renamed file is found under either
// path.
bool names(std::string_view rest, std::string_view path) {
  std::string new_side = " b/";
  new_side += path;
  std::string old_side = "a/";
  old_side += path;
  old_side += ' ';
  return rest.ends_with(new_side) || rest.starts_with(old_side);
}

}  // namespace

std::string filter_diff(std::string_view diff, std::string_view path) {
  std::string out;
  bool wanted = false;
  each_line(diff, [&](std::string_view line) {
    if (line.starts_with(kHeader)) wanted = names(trim_right(line.substr(kHeader.size())), path);
    if (wanted) out += line;
  });
  return out;
}

std::string filter_diff(std::string_view diff, const std::optional<std::string>& path) {
  if (!path) return std::string(diff);
  return filter_diff(diff, std::string_view(*path));
}

std::map<std::string, std::string> diff_sections(std::string_view diff) {
  std::map<std::string, std::string> sections;
  std::optional<std::string> path;
  std::string current;
  each_line(diff, [&](std::string_view line) {
    if (line.starts_with(kHeader)) {
      if (path) sections[*path] = std::move(current);
      std::string_view rest = trim_right(line.substr(kHeader.size()));
      auto b = rest.find(" b/");
      path = std::string(b == std::string_view::npos ? rest : rest.substr(b + 3));
      // `assign` also refills the buffer that the move above left in an unspecified state.
      current.assign(line);
    } else if (path) {
      current += line;
    }
  });
  if (path) sections[*path] = std::move(current);
  return sections;
}

std::optional<std::uint64_t> section_line(std::string_view word, char sign) {
  if (word.empty() || word.front() != sign) return std::nullopt;
  word.remove_prefix(1);
  word = word.substr(0, word.find(','));
  // from_chars accepts no plus sign, so one more is skipped here: "++7" with sign '+' still gives
  // 7.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  // Requiring the whole word to be read refuses "12x", and a number beyond 64 bits gives nothing.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return n;
}

}  // namespace kivo::forge::gitea

namespace kivo::forge::gitlab {

std::string content_key(std::string_view first, std::string_view second) {
  std::string material;
  material.reserve(first.size() + 1 + second.size());
  material += first;
  material += '\0';
  material += second;
  return crypto::sha256_hex(material).substr(0, 20);
}

}  // namespace kivo::forge::gitlab

#include "files/text_search.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "files/reads.hpp"
#include "files/secret_paths.hpp"

namespace kivo::fsops {

namespace fs = std::filesystem;

namespace {

// More threads than this gain nothing on one disk and take cores from the windows.
constexpr unsigned kMaxThreads = 8;
// A thread is worth starting for at least this many files.
constexpr std::size_t kFilesPerThread = 16;

// The two characters whose lower case holds an ASCII letter: KELVIN SIGN (to "k") and LATIN
// CAPITAL LETTER I WITH DOT ABOVE (to "i" and a combining dot above), in UTF-8.
constexpr std::string_view kKelvin = "\xE2\x84\xAA";
constexpr std::string_view kDottedI = "\xC4\xB0";
constexpr std::string_view kDottedILower = "i\xCC\x87";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What String.prototype.trim removes: white space and line terminators.
bool js_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// The code point starting at `i` of valid UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> code_point(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b < 0x80) return {b, 1};
  if (b < 0xE0 && i + 1 < s.size()) return {((b & 0x1F) << 6) | cont(1), 2};
  if (b < 0xF0 && i + 2 < s.size()) return {((b & 0x0F) << 12) | (cont(1) << 6) | cont(2), 3};
  if (i + 3 < s.size()) return {((b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3), 4};
  return {0xFFFD, 1};
}

// The line trimmed, then its first characters up to `units` UTF-16 units (the character that
// reaches the count whole, so that the caller's own cut of its string gives what cutting the
// whole line would).
std::string trimmed_cut(std::string_view line, std::size_t units) {
  std::size_t from = 0;
  while (from < line.size()) {
    auto [cp, n] = code_point(line, from);
    if (!js_space(cp)) break;
    from += n;
  }
  std::size_t to = line.size();
  while (to > from) {
    std::size_t start = to - 1;
    while (start > from && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    if (!js_space(code_point(line, start).first)) break;
    to = start;
  }
  std::size_t end = from, count = 0;
  while (end < to && count < units) {
    auto [cp, n] = code_point(line, end);
    count += cp >= 0x10000 ? 2 : 1;
    end += n;
  }
  return std::string(line.substr(from, end - from));
}

// `text` as toLowerCase folds it for an ASCII query: ASCII letters lowered, the two
// characters above replaced by their lower case; every other byte kept. Only a line's
// matching is read from it, never its offsets.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kKelvin.size(), kKelvin) == 0) {
      out += 'k';
      i += kKelvin.size();
    } else if (text.compare(i, kDottedI.size(), kDottedI) == 0) {
      out += kDottedILower;
      i += kDottedI.size();
    } else {
      out += lower(text[i++]);
    }
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace

bool ascii_query(std::string_view query) {
  return std::all_of(query.begin(), query.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<std::pair<std::size_t, std::string>> matching_lines(std::string_view text, std::string_view query,
                                                                std::size_t line_units, std::size_t most) {
  std::vector<std::pair<std::size_t, std::string>> out;
  auto full = [&] { return most != 0 && out.size() >= most; };
  // Lines are split at "\n" alone, as split("\n") splits them: a query holding one matches none.
  if (query.find('\n') != std::string_view::npos) return out;
  bool special = contains(text, kKelvin) || contains(text, kDottedI);
  if (special || query.empty()) {
    std::size_t number = 1;
    for (std::size_t at = 0; at <= text.size() && !full(); ++number) {
      std::size_t end = std::min(text.find('\n', at), text.size());
      std::string_view line = text.substr(at, end - at);
      if (contains(folded(line), query)) out.emplace_back(number, trimmed_cut(line, line_units));
      at = end + 1;
    }
    return out;
  }
  // No character changes its length when folded: the folded text's offsets are the text's.
  std::string low(text);
  for (char& c : low) c = lower(c);
  std::size_t number = 1, counted = 0, at = 0;
  while (at < low.size() && !full()) {
    auto* hit = static_cast<const char*>(::memmem(low.data() + at, low.size() - at, query.data(), query.size()));
    if (!hit) break;
    std::size_t pos = static_cast<std::size_t>(hit - low.data());
    std::size_t start = pos;
    while (start > at && low[start - 1] != '\n') --start;
    number += static_cast<std::size_t>(std::count(low.begin() + static_cast<std::ptrdiff_t>(counted),
                                                  low.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    std::size_t end = std::min(low.find('\n', pos), low.size());
    out.emplace_back(number, trimmed_cut(text.substr(start, end - start), line_units));
    counted = start;
    at = end + 1;
  }
  return out;
}

std::vector<FileMatches> search_text(const std::string& root_text, const fs::path& folder,
                                     const std::vector<std::string>& paths, const TextSearch& search) {
  const std::size_t n = paths.size();
  std::vector<fs::path> own;
  if (search.check_secrets) own = secret_paths::own_dirs();
  const std::size_t per_file = search.lines_per_file;

  auto one = [&](std::size_t i) {
    FileMatches m;
    const std::string& rel = paths[i];
    if (search.check_secrets) {
      auto refused = secret_paths::refusal(fs::path(root_text + "/" + rel), false, own);
      if (refused && !refused->empty()) {
        m.kind = FileMatches::Kind::Secret;
        return m;
      }
    }
    auto text = read_text_opt(folder, rel);
    if (!text) m.kind = FileMatches::Kind::Unread;
    else m.lines = matching_lines(*text, search.query, search.line_units, per_file);
    return m;
  };

  std::vector<FileMatches> out(n);
  std::vector<char> done(n, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> stop{n};
  std::mutex mutex;
  std::size_t frontier = 0, matched = 0;

  // Files are read in any order, but the limits are applied in the paths' order: the walk
  // stops after the very file where a search taking them one by one would stop.
  auto work = [&] {
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= stop.load()) return;
      FileMatches m = one(i);
      std::lock_guard lock(mutex);
      out[i] = std::move(m);
      done[i] = 1;
      while (frontier < stop.load() && done[frontier]) {
        const FileMatches& f = out[frontier++];
        if (f.kind == FileMatches::Kind::Secret || f.lines.empty()) continue;
        if (search.max_match_files && ++matched >= *search.max_match_files) {
          stop.store(frontier);
          break;
        }
      }
    }
  };
  unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, (n + kFilesPerThread - 1) / kFilesPerThread));
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (auto& t : helpers) t.join();
  out.resize(stop.load());
  return out;
}

}  // namespace kivo::fsops

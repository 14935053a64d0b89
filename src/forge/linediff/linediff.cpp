#include "forge/linediff/linediff.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace kivo::forge::linediff {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `at`, or 0 when the bytes there start an invalid one;
// `bad` is then the length of its maximal invalid part (at least 1).
std::size_t sequence(std::string_view s, std::size_t at, std::size_t& bad) {
  auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t j = at + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      bad = j - at;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[j]);
    if (c < lower || c > upper) {
      bad = j - at;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return need + 1;
}

// Lines are compared as small numbers: equal bytes, equal number.
struct Interner {
  std::vector<std::uint32_t> slots;  // id + 1, 0 when empty
  std::vector<std::string_view> texts;
  std::size_t mask = 0;

  explicit Interner(std::size_t expected) {
    std::size_t size = 16;
    while (size < expected * 2) size <<= 1;
    slots.assign(size, 0);
    mask = size - 1;
    texts.reserve(expected);
  }

  std::uint32_t id(std::string_view line) {
    auto h = std::hash<std::string_view>{}(line);
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      auto slot = slots[at];
      if (slot == 0) {
        texts.push_back(line);
        slots[at] = static_cast<std::uint32_t>(texts.size());
        return static_cast<std::uint32_t>(texts.size() - 1);
      }
      auto& known = texts[slot - 1];
      if (known.size() == line.size() && std::memcmp(known.data(), line.data(), line.size()) == 0) return slot - 1;
    }
  }
};

enum class Op : std::uint8_t { Equal, Delete, Insert };

// The shortest edit script by the greedy forward pass of Myers's O(ND) algorithm, with the
// furthest points of every pass kept for the way back. False when it needs more than
// kMaxEdits.
//
// Pass d reads only the points that pass d - 1 reached on the diagonals of the other parity,
// so the kept rows are the whole state: row d holds the d points of pass d - 1 on the
// diagonals -d + 1, -d + 3, …, d - 1 (at d (d - 1) / 2), and no diagonal array is copied.
bool edit_script(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::vector<Op>& script) {
  const int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  const int dmax = std::min(n + m, kMaxEdits);
  // A point never lies past kMaxLines + kMaxEdits + 1, so 16 bits hold it; the rows are left
  // uninitialised so that only the pages a short script reaches are touched.
  static_assert(kMaxLines + kMaxEdits + 2 < 65536);
  const std::size_t rows = static_cast<std::size_t>(dmax + 2) * (dmax + 1) / 2;
  std::unique_ptr<std::uint16_t[]> trace(new std::uint16_t[rows + 1]);
  auto row = [&](int d) { return trace.get() + static_cast<std::size_t>(d) * (d - 1) / 2; };
  // Each side ends in a value the other never holds, so a diagonal run stops there without
  // a bounds test; a point may pass the end by up to one step per pass.
  const std::size_t pad = static_cast<std::size_t>(dmax) + 2;
  std::vector<std::uint32_t> pa(a.size() + pad, 0xFFFFFFFEu), pb(b.size() + pad, 0xFFFFFFFFu);
  std::copy(a.begin(), a.end(), pa.begin());
  std::copy(b.begin(), b.end(), pb.begin());
  const std::uint32_t* A = pa.data();
  const std::uint32_t* B = pb.data();
  auto slide = [&](int x, int k) {
    int y = x - k;
    while (A[x] == B[y]) ++x, ++y;
    return x;
  };
  int found = -1;
  {
    int x = slide(0, 0);
    row(1)[0] = static_cast<std::uint16_t>(x);
    if (x >= n && x >= m) found = 0;
  }
  for (int d = 1; d <= dmax && found < 0; ++d) {
    const std::uint16_t* prev = row(d);
    std::uint16_t* next = row(d + 1);
    // k = -d: a step down from diagonal -d + 1.
    int x = slide(prev[0], -d);
    next[0] = static_cast<std::uint16_t>(x);
    if (x >= n && x + d >= m) {
      found = d;
      break;
    }
    for (int j = 1; j < d; ++j) {
      const int k = -d + 2 * j;
      // Down from k + 1 when it reached further than k - 1, else right from k - 1 (so a tie
      // takes the deletion): the larger of the two starting points.
      x = slide(std::max(prev[j - 1] + 1, static_cast<int>(prev[j])), k);
      next[j] = static_cast<std::uint16_t>(x);
      if (x >= n && x - k >= m) {
        found = d;
        break;
      }
    }
    if (found >= 0) break;
    // k = d: a step right from diagonal d - 1.
    x = slide(prev[d - 1] + 1, d);
    next[d] = static_cast<std::uint16_t>(x);
    if (x >= n && x - d >= m) found = d;
  }
  if (found < 0) return false;
  script.clear();
  script.reserve(static_cast<std::size_t>(n + m));
  int x = n, y = m;
  for (int e = found; e >= 1; --e) {
    const std::uint16_t* s = row(e);
    auto at = [&](int k) { return static_cast<int>(s[(k + e - 1) / 2]); };
    int k = x - y;
    int prev = (k == -e || (k != e && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    int px = at(prev), py = px - prev;
    while (x > px && y > py) {
      script.push_back(Op::Equal);
      --x, --y;
    }
    script.push_back(x == px ? Op::Insert : Op::Delete);
    x = px;
    y = py;
  }
  while (x > 0 && y > 0) {
    script.push_back(Op::Equal);
    --x, --y;
  }
  std::reverse(script.begin(), script.end());
  return true;
}

void append_number(std::string& out, std::size_t value) {
  char digits[24];
  int at = 24;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(digits + at, static_cast<std::size_t>(24 - at));
}

void append_line(std::string& out, char sign, std::string_view line) {
  out.push_back(sign);
  out.append(line);
  if (line.back() != '\n') out.append("\n\\ No newline at end of file\n");
}

void hunks(const std::vector<Op>& script, const std::vector<std::string_view>& old_lines,
           const std::vector<std::string_view>& new_lines, std::string& out) {
  const std::size_t len = script.size();
  std::vector<std::uint32_t> old_at(len), new_at(len), changes;
  std::uint32_t oi = 0, ni = 0;
  for (std::size_t i = 0; i < len; ++i) {
    old_at[i] = oi;
    new_at[i] = ni;
    switch (script[i]) {
      case Op::Equal: ++oi, ++ni; break;
      case Op::Delete: ++oi, changes.push_back(static_cast<std::uint32_t>(i)); break;
      case Op::Insert: ++ni, changes.push_back(static_cast<std::uint32_t>(i)); break;
    }
  }
  std::size_t c = 0;
  while (c < changes.size()) {
    std::size_t first = changes[c], last = first;
    ++c;
    while (c < changes.size() && changes[c] <= last + 7) last = changes[c++];
    std::size_t from = first >= static_cast<std::size_t>(kContext) ? first - kContext : 0;
    std::size_t to = std::min(last + kContext, len - 1);
    std::size_t old_count = 0, new_count = 0;
    for (std::size_t i = from; i <= to; ++i) {
      if (script[i] != Op::Insert) ++old_count;
      if (script[i] != Op::Delete) ++new_count;
    }
    out.append("@@ -");
    append_number(out, old_at[from] + (old_count ? 1 : 0));
    out.push_back(',');
    append_number(out, old_count);
    out.append(" +");
    append_number(out, new_at[from] + (new_count ? 1 : 0));
    out.push_back(',');
    append_number(out, new_count);
    out.append(" @@\n");
    for (std::size_t i = from; i <= to; ++i) {
      switch (script[i]) {
        case Op::Equal: append_line(out, ' ', old_lines[old_at[i]]); break;
        case Op::Delete: append_line(out, '-', old_lines[old_at[i]]); break;
        case Op::Insert: append_line(out, '+', new_lines[new_at[i]]); break;
      }
    }
  }
}

// An absent side is an empty view with no data at all, which memchr may not be given even
// for no bytes; the view's own search takes it.
bool early_nul(std::string_view content) { return content.substr(0, kBinaryProbe).find('\0') != std::string_view::npos; }

std::string label(const std::optional<std::string_view>& path, std::string_view side) {
  if (!path) return "/dev/null";
  return git_path(side, *path);
}

}  // namespace

std::string_view decode(std::string_view text, std::string& storage) {
  std::size_t at = 0, bad = 0;
  while (at < text.size()) {
    auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      ++at;
      continue;
    }
    auto good = sequence(text, at, bad);
    if (good == 0) break;
    at += good;
  }
  if (at >= text.size()) return text;
  storage.clear();
  storage.reserve(text.size() + 16);
  storage.append(text.substr(0, at));
  while (at < text.size()) {
    auto good = sequence(text, at, bad);
    if (good) {
      storage.append(text.substr(at, good));
      at += good;
    } else {
      storage.append(kReplacement);
      at += bad;
    }
  }
  return storage;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

std::string git_path(std::string_view prefix, std::string_view path) {
  bool plain = true;
  for (unsigned char c : path)
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) plain = false;
  std::string out;
  if (plain) {
    out.reserve(prefix.size() + path.size());
    return out.append(prefix).append(path);
  }
  out.push_back('"');
  out.append(prefix);
  for (unsigned char c : path) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\a': out.append("\\a"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\v': out.append("\\v"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.push_back('\\');
          out.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
          out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
          out.push_back(static_cast<char>('0' + (c & 7)));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string header(const std::optional<std::string_view>& old_path, const std::optional<std::string_view>& new_path) {
  std::string_view a = old_path ? *old_path : new_path ? *new_path : std::string_view();
  std::string_view b = new_path ? *new_path : old_path ? *old_path : std::string_view();
  std::string out;
  out.reserve(32 + a.size() + b.size());
  out.append("diff --git ").append(git_path("a/", a)).append(" ").append(git_path("b/", b)).push_back('\n');
  if (old_path && !new_path) {
    out.append("deleted file mode 100644\n");
  } else if (!old_path && new_path) {
    out.append("new file mode 100644\n");
  } else if (old_path && new_path && *old_path != *new_path) {
    out.append("rename from ").append(git_path("", *old_path)).append("\nrename to ").append(git_path("", *new_path)).push_back('\n');
  }
  return out;
}

FileDiff unified(const std::optional<std::string_view>& old_path, const std::optional<std::string_view>& new_path,
                 const std::optional<std::string_view>& old_content,
                 const std::optional<std::string_view>& new_content) {
  FileDiff result;
  result.text = header(old_path, new_path);
  std::string_view old_bytes = old_content.value_or(std::string_view());
  std::string_view new_bytes = new_content.value_or(std::string_view());
  auto old_label = label(old_path, "a/"), new_label = label(new_path, "b/");
  if (early_nul(old_bytes) || early_nul(new_bytes)) {
    result.kind = FileDiff::Kind::Binary;
    result.text.append("Binary files ").append(old_label).append(" and ").append(new_label).append(" differ\n");
    return result;
  }
  if (old_bytes.size() > kMaxBytes || new_bytes.size() > kMaxBytes) {
    result.kind = FileDiff::Kind::TooLarge;
    return result;
  }
  std::string old_storage, new_storage;
  auto old_lines = lines(decode(old_bytes, old_storage));
  auto new_lines = lines(decode(new_bytes, new_storage));
  if (old_lines.size() > kMaxLines || new_lines.size() > kMaxLines) {
    result.kind = FileDiff::Kind::TooLarge;
    return result;
  }
  Interner interner(old_lines.size() + new_lines.size());
  std::vector<std::uint32_t> a(old_lines.size()), b(new_lines.size());
  for (std::size_t i = 0; i < old_lines.size(); ++i) a[i] = interner.id(old_lines[i]);
  for (std::size_t i = 0; i < new_lines.size(); ++i) b[i] = interner.id(new_lines[i]);
  std::vector<Op> script;
  if (!edit_script(a, b, script)) {
    result.kind = FileDiff::Kind::TooLarge;
    return result;
  }
  bool changed = std::any_of(script.begin(), script.end(), [](Op op) { return op != Op::Equal; });
  if (!changed) return result;
  result.text.append("--- ").append(old_label).append("\n+++ ").append(new_label).push_back('\n');
  result.text.reserve(result.text.size() + (old_bytes.size() + new_bytes.size()) / 4 + 256);
  hunks(script, old_lines, new_lines, result.text);
  return result;
}

}  // namespace kivo::forge::linediff

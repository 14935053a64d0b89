#include "forge/model/key.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "forge/accounts/host.hpp"
#include "forge/hosts.hpp"
#include "platform/glib.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace kivo::forge::model {
namespace {

bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

int hex_value(char c, bool upper_only) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (!upper_only && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes one code point at `i` (valid UTF-8 assumed, else one byte as itself).
char32_t next_cp(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + n > s.size() || !utf8::valid(s.substr(i, n))) {
    ++i;
    return c;
  }
  char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

// What a quoted text shows as it is. Controls, format characters, unassigned and private code
// points, separators other than the plain space, and marks (which would sit on the quote or
// the character before them) are written as escapes: a key pasted with a no-break space or a
// zero-width character must show where it went wrong.
bool printable(char32_t cp) {
  if (cp == ' ') return true;
  switch (g_unichar_type(cp)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK: return false;
    default: return true;
  }
}

// Unicode's "cased" letters: those with a lower, upper or title case.
bool cased(char32_t cp) { return g_unichar_islower(cp) || g_unichar_isupper(cp) || g_unichar_istitle(cp); }

// Characters a word's case looks through: marks, format characters, modifiers and the
// apostrophes and points that may stand inside a word.
bool case_ignorable(char32_t cp) {
  switch (g_unichar_type(cp)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL: return true;
    default: break;
  }
  switch (cp) {
    case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F: case 0x5F4: case 0x2018: case 0x2019:
    case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A: return true;
    default: return false;
  }
}

// The lower case of `name` by Unicode's default rules, the same in every locale. GLib's
// string lower-casing follows the process's locale (a Turkish one makes "I" a dotless "ı")
// and ends every lone capital sigma as a final one; an Azure DevOps name must give one key
// wherever and by whomever it is read. Bytes that are not UTF-8 are kept as they are.
std::string lower_full(std::string_view name) {
  constexpr char32_t kByte = 0xFFFFFFFF;
  struct Piece {
    std::size_t at;
    char32_t cp;  // kByte: a byte that begins no character
  };
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t at = i;
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (c >= 0x80 && (c < 0xC2 || c > 0xF4 || i + n > name.size() || !utf8::valid(name.substr(i, n)))) {
      pieces.push_back({at, kByte});
      ++i;
      continue;
    }
    pieces.push_back({at, next_cp(name, i)});
  }
  auto cased_beyond = [&](std::size_t k, int step) {
    for (auto j = static_cast<std::ptrdiff_t>(k) + step; j >= 0 && j < static_cast<std::ptrdiff_t>(pieces.size()); j += step) {
      char32_t cp = pieces[static_cast<std::size_t>(j)].cp;
      if (cp == kByte) return false;
      if (!case_ignorable(cp)) return cased(cp);
    }
    return false;
  };
  std::string out;
  out.reserve(name.size());
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const auto& p = pieces[k];
    if (p.cp == kByte) out.append(name.substr(p.at, 1));
    else if (p.cp == 0x130) out += "i\xCC\x87";  // the one capital whose lower case is two characters
    else if (p.cp == 0x3A3) utf8::append(out, cased_beyond(k, -1) && !cased_beyond(k, 1) ? 0x3C2 : 0x3C3);
    else utf8::append(out, static_cast<char32_t>(g_unichar_tolower(p.cp)));
  }
  return out;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t cp = next_cp(text, i);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (printable(cp) && (cp < 0x80 || i - at > 1))
          out.append(text.substr(at, i - at));
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    }
  }
  out += "\"";
  return out;
}

bool valid_project(std::string_view p) {
  if (p.empty() || p.size() > 255 || p.find('/') == std::string_view::npos) return false;
  std::size_t at = 0;
  bool first = true;
  while (true) {
    auto slash = p.find('/', at);
    auto seg = p.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (first && seg.starts_with('~')) seg.remove_prefix(1);
    first = false;
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg)
      if (!plain_char(c)) return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

bool valid_azure_project(std::string_view p) {
  if (p.size() > 400) return false;
  int segments = 0;
  std::size_t at = 0;
  while (true) {
    auto slash = p.find('/', at);
    auto seg = p.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    ++segments;
    if (segments > 3 || seg.empty() || seg == "." || seg == "..") return false;
    for (std::size_t i = 0; i < seg.size(); ++i) {
      char c = seg[i];
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') continue;
      if (c != '%' || i + 2 >= seg.size()) return false;
      int hi = hex_value(seg[i + 1], true), lo = hex_value(seg[i + 2], true);
      if (hi < 0 || lo < 0) return false;
      unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
      if (plain_char(static_cast<char>(b)) || b == '%' || b == '/' || b == '\\' || b < 0x20 || b == 0x7F) return false;
      i += 2;
    }
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return segments == 3;
}

std::string azure_segment(std::string_view name) {
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string low = ascii ? std::string(name) : lower_full(name);
  std::string out;
  for (unsigned char c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string pct_decode(std::string_view s) { return utf8::lossy(url::percent_decode(s)); }

Result<PrKey> PrKey::parse(std::string_view s) {
  auto refuse = [&] { return fail(fmt::format("bad:invalid pull request key {}", quoted(s))); };
  auto hash = s.rfind('#');
  if (hash == std::string_view::npos) return refuse();
  auto digits = s.substr(hash + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return refuse();
  for (char c : digits)
    if (c < '0' || c > '9') return refuse();
  std::uint64_t number = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return refuse();
  auto before = s.substr(0, hash);
  auto slash = before.find('/');
  if (slash == std::string_view::npos) return refuse();
  auto host = before.substr(0, slash);
  auto project = before.substr(slash + 1);
  if (host == hosts::kAzure) {
    if (!valid_azure_project(project)) return refuse();
  } else if (!valid_project(project) && !valid_azure_project(project)) {
    return refuse();
  }
  if (!accounts::valid_host(host)) return refuse();
  if (number == 0) return refuse();
  return PrKey{std::string(host), std::string(project), number};
}

std::string PrKey::to_string() const { return fmt::format("{}/{}#{}", host, project, number); }

}  // namespace kivo::forge::model

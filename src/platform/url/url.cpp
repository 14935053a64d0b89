// The URL parser as a state machine over bytes. Every percent-encode set holds all bytes
// above 0x7E, so working on UTF-8 bytes instead of code points gives the same text.
#include "platform/url/url.hpp"

#include <glib.h>
#include <idn2.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "platform/glib.hpp"

namespace kivo::url {
namespace {

// Lies outside the byte values 0 to 255, so the `at` readers can return it in the same int as a
// byte, and the character tests below answer false for it.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Callers check is_hex first; any other byte gives a meaningless number.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The percent-encode sets, nested as the rules nest them.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The first test settles controls and all bytes above 0x7E for every set, so the switch sees
// printable ASCII alone. '%' is in none of the sets: escapes already in the input pass through
// unchanged and are not encoded twice.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case Set::C0:
      return false;
    case Set::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Set::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case Set::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|';
  }
  return false;
}

// Works on one byte, so a character of several bytes becomes several escapes: U+00E9, the bytes C3
// A9, gives "%C3%A9".
void append_encoded(std::string& out, unsigned char c, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Appends `s` percent-encoded, copying runs that need no escape in one go.
void append_run(std::string& out, std::string_view s, Set set) {
  // `start` is the first byte not yet copied. For "a b" the run "a" is copied, then "%20" is added
  // and start moves to 2, and the call after the loop copies "b".
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!in_set(c, set)) continue;
    out.append(s.data() + start, i - start);
    append_encoded(out, c, set);
    start = i + 1;
  }
  out.append(s.data() + start, s.size() - start);
}

std::string encode(std::string_view s, Set set) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) append_encoded(out, c, set);
  return out;
}

// In parse these schemes take '\' as '/', have their host read as a domain or IP address, and get
// at least "/" as their path.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
// Path segments reach these tests with their escapes intact, so "%2E." has to count as ".." here;
// otherwise it would stay in the path as an ordinary name.
bool double_dot(std::string_view s) { return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e"); }

bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The letter pair must be the whole text or be followed by a separator: "C|/x" qualifies, "C|x"
// does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// '%' is refused here but not in forbidden_host: a domain has been percent-decoded before this
// check, while the host of a non-special scheme keeps its escapes.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// --- IPv6 ---

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  // The zeros matter: pieces that "::" stands for are not written at all.
  std::array<std::uint16_t, 8> a{};
  // `piece` is the index of the next piece to fill. `compress` is the index just after the slot
  // "::" took, or -1 while none was seen; a second "::" is refused by that.
  int piece = 0, compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // The digits just read were the first decimal number of an embedded IPv4 address, not
    // hexadecimal, so p goes back over them and they are read again. The address fills two pieces,
    // hence the limit of 6 on `piece`.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          // A number that already stands at 0 may take no further digit, so "01" is refused, and
          // the range is checked at each digit, which keeps v4 small however long the input.
          if (v4 == -1) v4 = n;
          else if (v4 == 0) return std::nullopt;
          else v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece, the first in the high byte: 192 then 168 gives 192 * 256 +
        // 168 = 0xC0A8. `piece` moves on after the second and the fourth.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it. In "1::" the second colon is
      // still there and the next round reads it as the compression.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first. "1::2" fills a[0] and a[2],
    // with compress 2 and piece 3, so one swap exchanges a[7] with a[2] and leaves zeros between.
    // Without "::" all eight pieces must have been given.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    // best_len starts at 1, so a lone zero piece is not shortened, and the strict comparison keeps
    // the first of two equal runs: 1,0,0,2,0,0,3,4 prints as "1::2:0:0:3:4".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Past the first piece, the piece before has already written one colon, so one more
      // completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

// --- IPv4 ---

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. `big` marks a value
// past 2^32 (kept saturated so that the range checks still refuse it).
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // Reached by a bare "0x", which counts as zero; a plain "0" is a single character and keeps
  // radix 10.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    // From the cap of 2^40 the next product, with a radix of at most 16, stays below 2^45, so no
    // run of digits can wrap round to a small number that the range checks would accept.
    if (v > (1ull << 40)) v = 1ull << 40;
  }
  return v;
}

bool ends_in_number(std::string_view s) {
  // The last label, or the one before a single trailing dot.
  if (!s.empty() && s.back() == '.') {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  auto dot = s.rfind('.');
  auto last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  // All digits is enough, even if they do not read as a number: "a.09" is sent to parse_ipv4,
  // where 9 is no octal digit, and the host is refused and not taken for a name.
  if (digits) return true;
  // Only "0x…" can still read as a number.
  if (last.size() < 2 || last[0] != '0' || (last[1] != 'x' && last[1] != 'X')) return false;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed and leaves an empty last part; an empty part anywhere else makes
  // ipv4_number fail.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// --- hosts ---

std::string make_valid_utf8(std::string_view s) {
  // GLib puts U+FFFD in place of bytes that are not valid UTF-8, so the text that follows is well
  // formed whatever the input held.
  return glib::take(g_utf8_make_valid(s.data(), static_cast<gssize>(s.size())));
}

// The host, or none with `why` naming the fault in the words the parser's refusals use.
std::optional<std::string> parse_host(std::string_view in, bool not_special, std::string_view& why) {
  // `why` is set ahead of each check, so after a success it still names a fault that did not
  // happen; it has meaning only when none is returned. A lone "[" fails the test for "]", so the
  // substr below has at least two characters to work on.
  if (!in.empty() && in.front() == '[') {
    why = "invalid IPv6 address";
    if (in.back() != ']') return std::nullopt;
    auto a = parse_ipv6(in.substr(1, in.size() - 2));
    if (!a) return std::nullopt;
    return "[" + serialize_ipv6(*a) + "]";
  }
  if (not_special) {
    why = "invalid domain character";
    for (unsigned char c : in)
      if (forbidden_host(c)) return std::nullopt;
    // A host of a non-special scheme is neither lower-cased nor mapped; controls and bytes outside
    // ASCII are escaped and the rest is kept as written.
    return encode(in, Set::C0);
  }
  bool plain = true;
  for (unsigned char c : in) plain = plain && c < 0x80 && c != '%';
  // Decoding comes before the mapping and before the forbidden characters are looked for:
  // "ex%41mple" becomes "example", and a hidden slash written "%2F" is found and refused. Plain
  // ASCII without '%' skips the decoding and the UTF-8 repair.
  auto ascii = plain ? domain_to_ascii(in) : domain_to_ascii(make_valid_utf8(percent_decode(in)));
  why = "invalid international domain name";
  if (!ascii) return std::nullopt;
  why = "invalid domain character";
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return std::nullopt;
  why = "invalid IPv4 address";
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    // Plain ASCII needs no mapping unless a label claims to be Punycode, which must be checked.
    bool punycode = false;
    // Walks the labels one by one, since "xn--" counts at the start of any of them, in either
    // case. A trailing dot leaves start equal to the size, where substr gives an empty label.
    std::size_t start = 0;
    while (start <= domain.size()) {
      if (domain.size() - start >= 4 && ieq(domain.substr(start, 4), "xn--")) punycode = true;
      auto dot = domain.find('.', start);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    if (!punycode) {
      if (domain.empty()) return std::nullopt;
      std::string out(domain);
      for (char& c : out) c = lower(c);
      return out;
    }
  }
  std::string in(domain);
  char* out = nullptr;
  // Non-transitional processing keeps letters such as the German sharp s and does not turn them
  // into "ss": "faß.de" gives "xn--fa-hia.de". On success the library allocates the result, which
  // is copied and then released with idn2_free.
  int rc = idn2_to_ascii_8z(in.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc == IDN2_OK) {
    std::string s(out);
    idn2_free(out);
    if (s.empty()) return std::nullopt;
    return s;
  }
  // IDNA2008 refuses symbols, hyphens at a label's ends, some right-to-left labels and long
  // labels that the browsers' rules (UTS #46 without those checks) accept; GLib's converter
  // maps and encodes those.
  switch (rc) {
    case IDN2_DISALLOWED:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_2HYPHEN:
    case IDN2_BIDI:
    case IDN2_CONTEXTO:
    case IDN2_CONTEXTO_NO_RULE:
    case IDN2_UNASSIGNED:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_TOO_BIG_DOMAIN:
      break;
    // Other failures, bad Punycode among them, are final and do not get a second try through GLib.
    default:
      return std::nullopt;
  }
  glib::Str g(g_hostname_to_ascii(in.c_str()));
  if (!g) return std::nullopt;
  std::string s(g.get());
  for (char& c : s) c = lower(c);
  if (s.empty()) return std::nullopt;
  // GLib encodes labels whose Punycode form the check above then refuses (a symbol beside
  // right-to-left letters): such a host would print as an address that does not read back,
  // so it is refused here. Its ASCII form, read again, stops at GLib's answer or earlier.
  if (s != in && !domain_to_ascii(s)) return std::nullopt;
  return s;
}

// An escape without two hexadecimal digits is copied as it stands, so "100%" and "%zz" come back
// unchanged. The result is raw bytes and may not be valid UTF-8, or may hold a zero byte from
// "%00".
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Encodes for form data, not for a URL path: a space becomes '+', so a real '+' has to be escaped.
// "a b+c" gives "a+b%2Bc". Text outside ASCII is escaped byte by byte.
std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// parse drops a port equal to this value. For "file" and schemes not listed there is none, so a
// port given with an unlisted scheme is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special(scheme); }

std::string Url::href_without_fragment() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // With no host, a path whose first segment is empty would print with "//" in front and read
    // back as a host. The path "", "x" under the scheme "web" therefore prints as "web:/.//x", and
    // parse drops the "." again.
    out += "/.";
  }
  out += pathname();
  // A query that is present but empty keeps its "?", so the printed URL reads back the same;
  // search() gives an empty string for it.
  if (query) {
    out.push_back('?');
    out += *query;
  }
  return out;
}

std::string Url::href() const {
  std::string out;
  out.reserve(64);
  out = href_without_fragment();
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp")
    return scheme + "://" + host_port();
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }
std::string Url::hostname() const { return host ? *host : std::string(); }
std::string Url::host_port() const {
  if (!host) return {};
  if (port) return fmt::format("{}:{}", *host, *port);
  return *host;
}
std::string Url::port_text() const { return port ? fmt::format("{}", *port) : std::string(); }
// An opaque path is one string printed without a slash, as in "mailto:a". Otherwise each segment
// brings its own '/', so an empty list prints nothing and one empty segment prints "/".
std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& seg : path) {
    out.push_back('/');
    out += seg;
  }
  return out;
}
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

// Reads `raw`, against `base` if one is given, and fails with a short reason. The base is needed
// for input without a scheme; its parts are copied into the result in the Relative, RelativeSlash,
// File, FileSlash and NoScheme states, as far as the input does not replace them.
Result<Url> parse(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  bool has_break = raw.find_first_of("\t\n\r") != std::string_view::npos;
  if (has_break) {
    cleaned.reserve(raw.size());
    for (char c : raw)
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  // `in` is a view of raw, cleaned or valid, so these strings must stay untouched while the loop
  // runs.
  std::string_view in = has_break ? std::string_view(cleaned) : raw;
  std::string valid;
  if (!utf8::valid(in)) {
    valid = make_valid_utf8(in);
    in = valid;
  }
  // The refusal is the fault alone, in lower case, so that callers can put it after their own words.
  auto invalid = [&](std::string_view why) { return fail(std::string(why)); };
  std::string_view host_fault;

  enum class S {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash,
    FileHost, PathStart, Path, OpaquePath, Query, Fragment
  };
  Url url;
  S state = S::SchemeStart;
  std::string buffer;
  // in_brackets keeps the colons of an IPv6 address from being taken for the start of a port;
  // password_seen lets the first ':' of the credentials alone act as the separator.
  bool at_seen = false, in_brackets = false, password_seen = false;
  const std::size_t n = in.size();
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : kEof; };
  bool special = false;

  // Each round hands one byte, or kEof, to the current state, and the loop then moves on. A state
  // that does `--p` gives the same byte to the next state. At p = 0 this wraps to the largest
  // size_t, and the loop's ++p brings it back to 0.
  for (std::size_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case S::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(static_cast<char>(c)));
          state = S::Scheme;
        } else {
          state = S::NoScheme;
          --p;
        }
        break;
      case S::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has no guaranteed content, and later states add to this buffer, so
          // it is emptied explicitly.
          buffer.clear();
          special = is_special(url.scheme);
          if (url.scheme == "file") {
            state = S::File;
          } else if (special && base && base->scheme == url.scheme) {
            state = S::SpecialRelativeOrAuthority;
          } else if (special) {
            state = S::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = S::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            // An opaque path has exactly one element, made here, so that the OpaquePath state can
            // append to path[0] even when nothing follows the colon.
            url.path.assign(1, std::string());
            state = S::OpaquePath;
          }
        } else {
          buffer.clear();
          state = S::NoScheme;
          // What looked like a scheme was not one, as in "foo/bar": the whole input is read again
          // from its first byte, which the loop's ++p reaches from this value.
          p = static_cast<std::size_t>(-1);
        }
        break;
      case S::NoScheme:
        if (!base) return invalid("relative URL without a base");
        // Against a base with an opaque path, such as "mailto:a", just a fragment can be applied;
        // there are no segments to resolve a path against.
        if (base->opaque_path && c != '#') return invalid("relative URL with a cannot-be-a-base base");
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = is_special(url.scheme);
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment = std::string();
          state = S::Fragment;
        } else if (base->scheme != "file") {
          state = S::Relative;
          --p;
        } else {
          state = S::File;
          --p;
        }
        break;
      case S::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = S::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = S::Relative;
          --p;
        }
        break;
      case S::PathOrAuthority:
        if (c == '/') {
          state = S::Authority;
        } else {
          state = S::Path;
          --p;
        }
        break;
      case S::Relative:
        url.scheme = base->scheme;
        special = is_special(url.scheme);
        // A reference starting with a slash copies none of the base's path or query; RelativeSlash
        // then decides whether the base's host is kept as well.
        if (c == '/' || (special && c == '\\')) {
          state = S::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          // At the end of the input none of the branches runs, so an empty reference gives the
          // base without its fragment. "?" replaces the query and keeps the path.
          if (c == '?') {
            url.query = std::string();
            state = S::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = S::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = S::Path;
            --p;
          }
        }
        break;
      case S::RelativeSlash:
        // A second slash means a new host follows, so from "//other/x" just the base's scheme is
        // used. With a single slash the credentials, host and port are taken over and the path
        // starts empty.
        if (special && (c == '/' || c == '\\')) {
          state = S::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = S::Authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = S::Path;
          --p;
        }
        break;
      case S::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = S::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = S::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;
      case S::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = S::Authority;
          --p;
        }
        break;
      case S::Authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials and is put back escaped: "a@b@h"
          // gives the user name "a%40b" and the host "h". The '%' added here is not escaped again
          // by the Userinfo set.
          if (at_seen) buffer.insert(0, "%40");
          at_seen = true;
          for (unsigned char b : buffer) {
            if (b == ':' && !password_seen) {
              password_seen = true;
              continue;
            }
            append_encoded(password_seen ? url.password : url.username, b, Set::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_seen && buffer.empty()) return invalid("empty host");
          p -= buffer.size() + 1;
          buffer.clear();
          state = S::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case S::Host:
        if (c == ':' && !in_brackets) {
          if (buffer.empty()) return invalid("empty host");
          auto host = parse_host(buffer, !special, host_fault);
          if (!host) return invalid(host_fault);
          url.host = std::move(*host);
          buffer.clear();
          state = S::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return invalid("empty host");
          auto host = parse_host(buffer, !special, host_fault);
          if (!host) return invalid(host_fault);
          url.host = std::move(*host);
          buffer.clear();
          state = S::PathStart;
        } else {
          if (c == '[') in_brackets = true;
          if (c == ']') in_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case S::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint64_t v = 0;
            for (char d : buffer) {
              v = v * 10 + (d - '0');
              // Tested at each digit, so a long run of digits stops here before v can overflow.
              // Leading zeros do no harm: "00080" is 80, which for http is the default and is
              // dropped.
              if (v > 65535) return invalid("invalid port number");
            }
            auto def = default_port(url.scheme);
            if (def && *def == v) url.port.reset();
            else url.port = static_cast<std::uint16_t>(v);
            buffer.clear();
          }
          state = S::PathStart;
          --p;
        } else {
          return invalid("invalid port number");
        }
        break;
      case S::File:
        url.scheme = "file";
        special = true;
        // Set even when no host is given, because a host that is present makes href print the "//"
        // of a file URL.
        url.host = std::string();
        if (c == '/' || c == '\\') {
          state = S::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = S::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = S::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_drive_letter(in.substr(p))) shorten_path(url);
            else url.path.clear();
            state = S::Path;
            --p;
          }
        } else {
          state = S::Path;
          --p;
        }
        break;
      case S::FileSlash:
        if (c == '/' || c == '\\') {
          state = S::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(in.substr(p)) && !base->path.empty() &&
                normalized_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = S::Path;
          --p;
        }
        break;
      case S::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (drive_letter(buffer)) {
            // A drive letter right after "file://" is a path, kept in the buffer for it.
            state = S::Path;
          } else if (buffer.empty()) {
            url.host = std::string();
            state = S::PathStart;
          } else {
            auto host = parse_host(buffer, false, host_fault);
            if (!host) return invalid(host_fault);
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = S::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case S::PathStart:
        if (special) {
          state = S::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = S::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = S::Fragment;
        } else if (c != kEof) {
          state = S::Path;
          if (c != '/') --p;
        }
        break;
      case S::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          bool slash = c == '/' || (special && c == '\\');
          if (double_dot(buffer)) {
            shorten_path(url);
            // A dot segment at the end of the path leaves an empty one behind, so "/a/b/.."
            // becomes "/a/" with its slash. When a slash follows, the next segment comes from the
            // input and nothing is added.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            // As the first segment of a file URL, "C|" is stored as "C:", the form in which
            // shorten_path and the FileSlash state recognise a drive.
            if (url.scheme == "file" && url.path.empty() && drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = S::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = S::Fragment;
          }
        } else {
          // The rest of the segment in one go.
          auto end = p;
          while (end < n) {
            char d = in[end];
            if (d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++end;
          }
          append_run(buffer, in.substr(p, end - p), Set::Path);
          // The byte at the old p was not a separator, so at least one byte was taken and p does
          // not move backwards. The loop's ++p then lands on the separator or the end.
          p = end - 1;
        }
        break;
      case S::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = S::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = S::Fragment;
        } else if (c != kEof) {
          // Just controls and bytes outside ASCII are escaped, so a space inside an opaque path is
          // kept: "data:a b" has the path "a b".
          append_encoded(url.path[0], static_cast<unsigned char>(c), Set::C0);
        }
        break;
      case S::Query:
        if (c == '#') {
          url.fragment = std::string();
          state = S::Fragment;
        } else if (c != kEof) {
          auto end = in.find('#', p);
          if (end == std::string_view::npos) end = n;
          // The query exists by now, since each step into this state sets it first. The special
          // set adds the apostrophe: "?a='" gives "a=%27" under http and stays "a='" under "web".
          append_run(*url.query, in.substr(p, end - p), special ? Set::SpecialQuery : Set::Query);
          p = end - 1;
        }
        break;
      case S::Fragment:
        if (c != kEof) {
          // Takes all that is left, further '#' characters included, as they are not in the
          // Fragment set. Setting p to n - 1 makes the next round see the end.
          append_run(*url.fragment, in.substr(p), Set::Fragment);
          p = n - 1;
        }
        break;
    }
    // The loop ends once a state has handled the end of the input without stepping back; after a
    // `--p` the next state still has to see it. The middle test is for a p wrapped to the largest
    // size_t, which is above n although reading is about to start again at 0.
    if (c == kEof && p != static_cast<std::size_t>(-1) && p >= n) break;
  }
  return url;
}

std::optional<std::string> normalize(std::string_view input) {
  auto u = parse(input);
  if (!u) return std::nullopt;
  return u->href();
}

bool parses_as_uri(std::string_view address) {
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return false;
  // The loop above has refused zero bytes, so c_str() hands GLib the whole address and not a part
  // cut short.
  std::string text(address);
  char* scheme = nullptr;
  bool read = g_uri_split(text.c_str(), G_URI_FLAGS_PARSE_RELAXED, &scheme, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
  // GLib allocates the scheme, and `owned` takes it over whether or not the split worked. GLib
  // also accepts relative references, so success alone is not enough: the address must have a
  // scheme or start with '/'.
  glib::Str owned(scheme);
  return read && (owned || address.starts_with('/'));
}

}  // namespace kivo::url

/*
 * Works out what a project file holds from its leading bytes, and decodes bytes in a named
 * encoding to UTF-8. sniff_opt resolves and opens the path, checks that it is a regular file,
 * reads a bounded head and hands it to sniff_bytes. That tries byte order marks, then known
 * signatures, then UTF-8, then either a detector guess or a UTF-16 test, depending on whether zero
 * bytes appear. Text heads are decoded once more to pull out the first line and an editor mode
 * line, and to_json renders the result. Because a head can stop in the middle of a character, the
 * decoders are told whether the end of their input is the real end.
 */
#include "files/sniff.hpp"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <uchardet/uchardet.h>

#include "files/beneath.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"
#include "platform/utf8.hpp"
#include "platform/text.hpp"

namespace kivo::sniff {

namespace fs = std::filesystem;
using Span = std::span<const std::uint8_t>;

namespace {

// ---- UTF-8 ----------------------------------------------------------------------------

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The Encoding Standard's UTF-8 decoder: every maximal invalid subpart becomes one U+FFFD.
// Without `last`, a sequence cut off at the end is dropped instead.
Decoded decode_utf8(Span b, bool last) {
  Decoded d;
  d.text.reserve(b.size());
  std::size_t i = 0;
  const std::size_t n = b.size();
  while (i < n) {
    // Each pass consumes at least one byte or leaves the loop, so malformed input cannot stall it.
    std::uint8_t c = b[i];
    if (c < 0x80) {
      // Copy a run of ASCII at once.
      std::size_t j = i;
      while (j < n && b[j] < 0x80) ++j;
      d.text.append(reinterpret_cast<const char*>(b.data() + i), j - i);
      i = j;
      continue;
    }
    std::size_t need = 0;
    std::uint32_t cp = 0;
    // Range allowed for the next continuation byte. Some lead bytes narrow it for the first
    // continuation only, and the inner loop widens it back to 0x80-0xBF after that byte is
    // accepted.
    std::uint8_t lower = 0x80, upper = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They fall
    // through to the last branch, as do stray continuation bytes and 0xF5 upwards.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      // After E0 a byte below A0 would be an overlong form, and after ED a byte above 9F would
      // encode a surrogate.
      if (c == 0xE0) lower = 0xA0;
      if (c == 0xED) upper = 0x9F;
      need = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      // After F0 a byte below 90 would be overlong, and after F4 a byte above 8F would pass
      // U+10FFFF.
      if (c == 0xF0) lower = 0x90;
      if (c == 0xF4) upper = 0x8F;
      need = 3;
      cp = c & 0x07;
    } else {
      d.text += kReplacement;
      d.malformed = true;
      ++i;
      continue;
    }
    // k counts the bytes of the sequence accepted so far, lead included. It ends above need only
    // when every continuation byte was present and in range.
    std::size_t k = 1;
    bool bad = false;
    for (; k <= need; ++k) {
      if (i + k >= n) break;
      std::uint8_t cc = b[i + k];
      if (cc < lower || cc > upper) {
        bad = true;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!bad && k > need) {
      utf8::append(d.text, cp);
      i += need + 1;
      continue;
    }
    if (!bad && i + k >= n) {  // cut off at the end
      if (last) {
        d.text += kReplacement;
        d.malformed = true;
      }
      break;
    }
    // k stops at the byte that did not fit, so that byte is decoded again as a possible start. For
    // E2 82 41, k is 2: one U+FFFD stands for E2 82, and 41 then comes out as "A".
    d.text += kReplacement;
    d.malformed = true;
    i += k;  // the offending byte starts over
  }
  return d;
}

utf8::Check check_utf8(Span b) { return utf8::check(b.data(), b.size()); }

// ---- UTF-16 ---------------------------------------------------------------------------

Decoded decode_utf16(Span b, bool le, bool last) {
  // Works on whole 16-bit units; a leftover odd byte is handled after the loop. Unpaired
  // surrogates become U+FFFD, so the output stays valid UTF-8.
  Decoded d;
  d.text.reserve(b.size());
  std::size_t units = b.size() / 2;
  auto unit = [&](std::size_t k) -> std::uint32_t {
    return le ? (b[2 * k] | (b[2 * k + 1] << 8)) : ((b[2 * k] << 8) | b[2 * k + 1]);
  };
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 < units) {
        std::uint32_t v = unit(k + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // Joins a surrogate pair. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
          // extra ++k skips the low half, which would otherwise be reported as unpaired.
          utf8::append(d.text, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          ++k;
          continue;
        }
        // Only the high surrogate is replaced. k is not moved past the following unit, so that
        // unit is still decoded in its own right.
        d.text += kReplacement;
        d.malformed = true;
        continue;
      }
      // A high surrogate in the last unit: cut off unless this is the end.
      if (last || b.size() % 2 == 1) {
        d.text += kReplacement;
        d.malformed = true;
      }
      if (!last) return d;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) {
      d.text += kReplacement;
      d.malformed = true;
      continue;
    }
    utf8::append(d.text, u);
  }
  // Half a unit at the true end is malformed input; in a head it is just where the read stopped,
  // so it is dropped silently.
  if (b.size() % 2 == 1 && last) {
    d.text += kReplacement;
    d.malformed = true;
  }
  return d;
}

// ---- legacy encodings -----------------------------------------------------------------

// Encoding Standard names for the labels the detector answers with (lower-cased).
std::string standard_name(std::string label) {
  // Lower-casing comes first because the table keys are lower case. "ISO-8859-1" becomes
  // "iso-8859-1" and then "windows-1252", while a label without an entry is returned in lower
  // case.
  for (char& c : label) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"ascii", "windows-1252"},       {"us-ascii", "windows-1252"},     {"iso-8859-1", "windows-1252"},
      {"latin1", "windows-1252"},      {"cp1252", "windows-1252"},       {"iso-8859-9", "windows-1254"},
      {"iso-8859-11", "windows-874"},  {"tis-620", "windows-874"},       {"cp866", "ibm866"},
      {"mac-cyrillic", "x-mac-cyrillic"}, {"maccyrillic", "x-mac-cyrillic"}, {"sjis", "shift_jis"},
      {"windows-31j", "shift_jis"},    {"cp932", "shift_jis"},           {"gb2312", "gbk"},
      {"cp936", "gbk"},                {"euc-cn", "gbk"},                {"cp949", "euc-kr"},
      {"uhc", "euc-kr"},               {"big5-hkscs", "big5"},           {"utf8", "utf-8"},
      {"ucs-2le", "utf-16le"},         {"ucs-2be", "utf-16be"},          {"koi8", "koi8-r"},
  };
  for (auto [from, to] : kLabels)
    if (label == from) return std::string(to);
  return label;
}

// The iconv name that decodes an Encoding Standard encoding.
std::string iconv_name(std::string_view name) {
  // Lists the names that need a different iconv spelling. Any other name is just upper-cased, so
  // "windows-1251" is opened as "WINDOWS-1251".
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"shift_jis", "CP932"}, {"euc-kr", "CP949"},   {"gbk", "GBK"},       {"big5", "BIG5-HKSCS"},
      {"ibm866", "CP866"},    {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"windows-874", "CP874"},
      {"koi8-u", "KOI8-RU"},  {"iso-8859-8-i", "ISO-8859-8"},
  };
  for (auto [from, to] : kNames)
    if (name == from) return std::string(to);
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns nullopt only when iconv cannot open the encoding, which lets decode_with choose a
// fallback. Bad bytes in the input are not a failure: they become U+FFFD and set malformed.
std::optional<Decoded> decode_iconv(Span b, std::string_view name, bool last) {
  iconv_t cd = ::iconv_open("UTF-8", iconv_name(name).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  Decoded d;
  d.text.reserve(b.size() * 2);
  // iconv takes a non-const input pointer but only advances it; the bytes themselves are not
  // written.
  char* in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(b.data()));
  std::size_t in_left = b.size();
  char buf[16384];
  while (in_left > 0) {
    char* out = buf;
    std::size_t out_left = sizeof buf;
    std::size_t r = ::iconv(cd, &in, &in_left, &out, &out_left);
    // Appended before the result is examined, because iconv may have converted good characters
    // ahead of the byte that stopped it. Dropping them on an error would lose text.
    d.text.append(buf, static_cast<std::size_t>(out - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    // The output buffer filled up. It has just been emptied into the text, so the next pass goes
    // on from where in now points.
    if (errno == E2BIG) continue;
    if (errno == EILSEQ) {
      d.text += kReplacement;
      d.malformed = true;
      // Steps over one byte so the loop makes progress, then the reset below returns the converter
      // to its initial state before it sees the rest.
      ++in;
      --in_left;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (errno == EINVAL) {  // an unfinished sequence at the end
      if (last) {
        d.text += kReplacement;
        d.malformed = true;
      }
      break;
    }
    break;
  }
  ::iconv_close(cd);
  return d;
}

// ---- the encoding detector ------------------------------------------------------------

std::optional<std::string> detect(Span b) {
  // Returns nullopt when the detector names no charset. The name is copied into a std::string
  // before the handle is deleted, since the handle owns the original.
  uchardet_t h = uchardet_new();
  if (!h) return std::nullopt;
  uchardet_handle_data(h, reinterpret_cast<const char*>(b.data()), b.size());
  // The guess is only available once the input is closed, also for a head of a file.
  uchardet_data_end(h);
  const char* cs = uchardet_get_charset(h);
  std::optional<std::string> out;
  if (cs && *cs) out = standard_name(cs);
  uchardet_delete(h);
  return out;
}

// ---- signatures -----------------------------------------------------------------------

bool at(Span b, std::size_t off, std::initializer_list<std::uint8_t> bytes) {
  // The length check comes first, so callers may probe any offset in a short buffer and simply get
  // false.
  if (b.size() < off + bytes.size()) return false;
  std::size_t i = off;
  for (auto x : bytes)
    if (b[i++] != x) return false;
  return true;
}

bool at_text(Span b, std::size_t off, std::string_view s) {
  if (b.size() < off + s.size()) return false;
  return std::memcmp(b.data() + off, s.data(), s.size()) == 0;
}

bool any_nul(Span b, std::size_t from, std::size_t to) {
  // Both ends are inclusive, and the scan stops early at the end of the buffer.
  for (std::size_t i = from; i <= to && i < b.size(); ++i)
    if (b[i] == 0) return true;
  return false;
}

// Names the format whose signature matches, or nullopt. The first match wins. Signatures made of
// printable letters that could also open a text file mostly carry a further test on the bytes
// after them.
std::optional<std::string> magic(Span b) {
  if (at_text(b, 0, "%PDF-")) return "pdf";
  if (at(b, 0, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return "png";
  if (at(b, 0, {0xFF, 0xD8, 0xFF})) return "jpeg";
  if (at_text(b, 0, "GIF87a") || at_text(b, 0, "GIF89a")) return "gif";
  // RIFF is a shared container, so the form name at offset 8 decides; WAVE is tested further down.
  if (at_text(b, 0, "RIFF") && at_text(b, 8, "WEBP")) return "webp";
  if (at(b, 0, {0x49, 0x49, 0x2A, 0x00}) || at(b, 0, {0x4D, 0x4D, 0x00, 0x2A})) return "tiff";
  if (at(b, 0, {0xFF, 0x0A}) || at(b, 0, {0x00, 0x00, 0x00, 0x0C, 0x4A, 0x58, 0x4C, 0x20})) return "jxl";
  if (at(b, 0, {0x50, 0x4B, 0x03, 0x04}) || at(b, 0, {0x50, 0x4B, 0x05, 0x06})) return "zip";
  if (at(b, 0, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return "cfb";
  if (at_text(b, 4, "ftyp")) return "isobmff";
  // Transport stream packets are 188 bytes long and each starts with 0x47. One such byte is just
  // the letter "G", so four in a row at 0, 188, 376 and 564 are required, hence the minimum of 565
  // bytes.
  if (b.size() >= 565 && b[0] == 0x47 && b[188] == 0x47 && b[376] == 0x47 && b[564] == 0x47) return "mpegts";
  if (at(b, 0, {0x1A, 0x45, 0xDF, 0xA3})) return "matroska";
  if (at_text(b, 0, "ID3") && b.size() >= 5 && (b[3] == 2 || b[3] == 3 || b[3] == 4) && b[4] == 0) return "mp3";
  if (at_text(b, 0, "RIFF") && at_text(b, 8, "WAVE")) return "wav";
  if (at_text(b, 0, "fLaC") && b.size() >= 6 && (b[4] == 0x00 || b[4] == 0x80) && b[5] == 0) return "flac";
  if (at_text(b, 0, "OggS") && b.size() >= 5 && b[4] == 0) return "ogg";
  if (at_text(b, 0, "glTF") && at(b, 4, {0x02, 0x00, 0x00, 0x00})) return "glb";
  if (at_text(b, 0, "AutoCAD Binary DXF") && at(b, 18, {0x0D, 0x0A, 0x1A, 0x00})) return "dxf";
  if (at_text(b, 0, "SQLite format 3") && at(b, 15, {0x00})) return "sqlite";
  if (at(b, 0, {0x1F, 0x8B})) return "gzip";
  if (at(b, 0, {0x00, 0x01, 0x00, 0x00, 0x00})) return "font";
  // These tags are plain letters that text could begin with. A zero byte somewhere in bytes 4 to
  // 11 is needed before the file counts as a font.
  if ((at_text(b, 0, "OTTO") || at_text(b, 0, "wOFF") || at_text(b, 0, "wOF2") || at_text(b, 0, "ttcf")) &&
      b.size() >= 12 && any_nul(b, 4, 11))
    return "font";
  if (at(b, 0, {0x7F, 0x45, 0x4C, 0x46})) return "exe";
  if (at(b, 0, {0xFE, 0xED, 0xFA, 0xCE}) || at(b, 0, {0xFE, 0xED, 0xFA, 0xCF}) || at(b, 0, {0xCE, 0xFA, 0xED, 0xFE}) ||
      at(b, 0, {0xCF, 0xFA, 0xED, 0xFE}))
    return "exe";
  // Two letters are weak evidence, so a zero byte within the first 64 bytes is also required. A
  // text that begins with "MZ" and has none there goes on to the text tests.
  if (at_text(b, 0, "MZ") && b.size() >= 64 && any_nul(b, 2, 63)) return "exe";
  return std::nullopt;
}

Class text(std::string enc) { return Class{Kind::Text, std::move(enc), std::nullopt}; }
Class binary(std::optional<std::string> m = std::nullopt) { return Class{Kind::Binary, std::nullopt, std::move(m)}; }

// Accepts a line with two "-*-" marks, or a vim-style marker followed somewhere by ft=, filetype=
// or syntax=. "// vim: ft=cpp" matches; "// vim: ts=4" does not, as it names no file type.
bool is_mode_line(std::string_view line) {
  if (size_t a = line.find("-*-"); a != std::string_view::npos && line.find("-*-", a + 3) != std::string_view::npos)
    return true;
  for (std::string_view word : {"vim:", "vi:", "ex:"}) {
    size_t pos = 0;
    while ((pos = line.find(word, pos)) != std::string_view::npos) {
      // The marker must start the line or follow white space, otherwise "hex:" would count as
      // "ex:". A rejected hit moves the search on by one character, so a later marker in the same
      // line is still found.
      bool boundary = pos == 0 || std::isspace(static_cast<unsigned char>(line[pos - 1]));
      if (boundary) {
        std::string_view rest = line.substr(pos + word.size());
        if (rest.find("ft=") != std::string_view::npos || rest.find("filetype=") != std::string_view::npos ||
            rest.find("syntax=") != std::string_view::npos)
          return true;
      }
      pos += 1;
    }
  }
  return false;
}

bool ends_with_pdf(std::string_view rel) {
  if (rel.size() < 4) return false;
  std::string tail(rel.substr(rel.size() - 4));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".pdf";
}

}  // namespace

bool utf8_valid(Span bytes) { return check_utf8(bytes).ok; }

bool plain_utf8(Span bytes, bool may_end_inside) {
  // A zero byte is valid UTF-8, so it has to be ruled out separately. may_end_inside is for heads,
  // where a character cut at the end is no evidence against UTF-8.
  if (std::memchr(bytes.data(), 0, bytes.size())) return false;
  auto c = check_utf8(bytes);
  return c.ok || (may_end_inside && c.cut_at_end);
}

// Judges whether decoded text reads as text: fewer than one character in a hundred may be U+FFFD
// or an unusual control character. One suspect in 100 fails (100 < 100), one in 101 passes. Empty
// text passes.
bool mostly_clean(std::string_view t) {
  std::size_t chars = 0, suspect = 0;
  for (std::size_t i = 0; i < t.size();) {
    auto c = static_cast<unsigned char>(t[i]);
    // Length of the character from its lead byte, so that characters are counted instead of bytes.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    ++chars;
    // Tab, line feed, form feed, carriage return and escape are accepted, since ordinary text and
    // terminal logs contain them.
    if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D && c != 0x1B) ++suspect;
    if (len == 3 && t.compare(i, 3, kReplacement) == 0) ++suspect;
    i += len;
  }
  return suspect * 100 < chars || chars == 0;
}

// Expects a lower-case standard name and leaves any byte order mark in place; decode removes marks
// beforehand. A name iconv does not know is decoded as UTF-8, so the caller always gets a result.
Decoded decode_with(Span bytes, std::string_view enc, bool last) {
  if (enc == "utf-8") return decode_utf8(bytes, last);
  if (enc == "utf-16le") return decode_utf16(bytes, true, last);
  if (enc == "utf-16be") return decode_utf16(bytes, false, last);
  if (auto d = decode_iconv(bytes, enc, last)) return std::move(*d);
  return decode_utf8(bytes, last);
}

// Drops a leading byte order mark for the "utf-8-bom" and UTF-16 names when it is present, so it
// does not end up in the text. With plain "utf-8" the mark is kept as a character.
Decoded decode(Span bytes, std::string_view name, bool last) {
  if (name == "utf-8-bom") {
    if (at(bytes, 0, {0xEF, 0xBB, 0xBF})) bytes = bytes.subspan(3);
    return decode_with(bytes, "utf-8", last);
  }
  if (name == "utf-16le") {
    if (at(bytes, 0, {0xFF, 0xFE})) bytes = bytes.subspan(2);
    return decode_with(bytes, "utf-16le", last);
  }
  if (name == "utf-16be") {
    if (at(bytes, 0, {0xFE, 0xFF})) bytes = bytes.subspan(2);
    return decode_with(bytes, "utf-16be", last);
  }
  if (name == "utf-8") return decode_with(bytes, "utf-8", last);
  return decode_with(bytes, standard_name(std::string(name)), last);
}

// b is the start of the file and total its full size. When total is larger, b is only a head, and
// a character cut at its end is not held against it.
Class sniff_bytes(Span b, std::uint64_t total) {
  if (b.empty() || total == 0) return Class{Kind::Empty, std::nullopt, std::nullopt};
  bool complete = total <= b.size();
  // Marks are tested before anything else. UTF-16 text is full of zero bytes, and an explicit mark
  // is stronger evidence than the counting below.
  if (at(b, 0, {0xEF, 0xBB, 0xBF})) return text("utf-8-bom");
  if (at(b, 0, {0xFF, 0xFE})) return text("utf-16le");
  if (at(b, 0, {0xFE, 0xFF})) return text("utf-16be");
  if (auto m = magic(b)) return binary(std::move(m));

  std::size_t probe = std::min(b.size(), kNulProbe);
  std::size_t nul = 0, odd = 0;
  for (std::size_t i = 0; i < probe; ++i)
    if (b[i] == 0) {
      ++nul;
      // Text made mostly of ASCII has its zero bytes at odd offsets in little-endian UTF-16 and at
      // even offsets in big-endian.
      if (i % 2 == 1) ++odd;
    }
  if (nul == 0) {
    auto c = check_utf8(b);
    // Valid UTF-8 is accepted without asking the detector, which is consulted only for bytes that
    // fail this test.
    if (c.ok || (c.cut_at_end && !complete)) return text("utf-8");
    auto guess = detect(b);
    std::string enc = guess.value_or("");
    if (enc.empty()) return binary();
    // The detector only guesses, so its answer is tried out: the bytes count as text only if they
    // decode to something mostly clean.
    auto d = decode(b, enc, complete);
    if (mostly_clean(d.text)) return text(enc);
    return binary();
  }
  std::string cand;
  bool le;
  // At least nine tenths of the zero bytes must fall on one side. "Hi" and a newline as 48 00 69
  // 00 0A 00 has three zeros, all at odd offsets: 30 >= 27, so little-endian. An even mix is taken
  // as binary.
  if (odd * 10 >= nul * 9) {
    cand = "utf-16le";
    le = true;
  } else if ((nul - odd) * 10 >= nul * 9) {
    cand = "utf-16be";
    le = false;
  } else {
    return binary();
  }
  // A complete UTF-16 file has an even number of bytes; a head may end in the middle of a unit.
  if (complete && b.size() % 2 == 1) return binary();
  std::size_t units = b.size() / 2;
  // Stricter than the decoder, which would replace a stray surrogate: without a byte order mark, a
  // single unpaired one is enough to reject the guess.
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t u = le ? (b[2 * k] | (b[2 * k + 1] << 8)) : ((b[2 * k] << 8) | b[2 * k + 1]);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate in the last unit lacks its partner. That is an error in a complete file,
      // but in a head the partner may lie beyond the cut.
      if (k + 1 == units) {
        if (complete) return binary();
        break;
      }
      std::uint32_t v = le ? (b[2 * k + 2] | (b[2 * k + 3] << 8)) : ((b[2 * k + 2] << 8) | b[2 * k + 3]);
      if (v < 0xDC00 || v > 0xDFFF) return binary();
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return binary();
    }
  }
  auto d = decode(b, cand, complete);
  if (mostly_clean(d.text)) return text(cand);
  return binary();
}

// Cuts a line to kLineCap characters, counted by lead byte so that no character is split. Trailing
// carriage returns go first and do not use up the cap.
std::string cap_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t chars = 0, i = 0;
  while (i < line.size() && chars < kLineCap) {
    auto c = static_cast<unsigned char>(line[i]);
    i += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    ++chars;
  }
  // The last step can run past the end if the text stops inside a character, so the length is
  // clamped.
  return std::string(line.substr(0, std::min(i, line.size())));
}

std::optional<std::string> find_mode_line(std::string_view text) {
  // Splits on newlines. A text ending in a newline yields one more empty line, which counts among
  // the last five.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view l = text.substr(start, nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    start = nl + 1;
  }
  std::size_t n = lines.size();
  std::size_t head = std::min<std::size_t>(n, 5);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < head; ++i) order.push_back(i);
  for (std::size_t i = std::max(head, n >= 5 ? n - 5 : 0); i < n; ++i) order.push_back(i);
  for (auto i : order)
    if (is_mode_line(lines[i])) return cap_line(std::string(text::trim(lines[i])));
  return std::nullopt;
}

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Text: return "text";
    case Kind::Binary: return "binary";
    case Kind::Empty: return "empty";
  }
  // Reached only if k holds a value outside the enumerators.
  return "binary";
}

Result<Sniff> sniff_opt(const fs::path& root, std::string_view rel) {
  // Every step below can end in an error result, and each return after a successful open closes
  // the descriptor first.
  auto path = TRY(project::resolve_content(root, rel));
  // Kind, size and time come from the descriptor that is read, never from a second look by
  // name, which a folder swapped for a link meanwhile could answer for a file outside.
  auto fd = fsops::beneath::open(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, true);
  if (!fd) {
    // EXDEV is reported as a path outside the project; other failures keep their system error.
    if (fd.error().code == EXDEV) return fail(project::kOutside);
    return fail(fsops::io_err("cannot read", rel, fd.error()));
  }
  struct stat st;
  if (::fstat(*fd, &st) != 0) {
    // Saved before close, which may overwrite errno.
    int err = errno;
    ::close(*fd);
    return fail(fsops::io_err("cannot read", rel, fsops::FsError::os(err)));
  }
  // Checked before any read. O_NONBLOCK above keeps the open itself from waiting on a pipe with no
  // writer, and this test then turns the pipe away.
  if (!S_ISREG(st.st_mode)) {
    ::close(*fd);
    if (S_ISDIR(st.st_mode)) return fail(fmt::format("{} is a directory", rel));
    return fail(fmt::format("{} is not a regular file", rel));
  }
  Sniff out;
  // A time before 1970 leaves mtime_ms unset. 5 s and 250000000 ns become 5250.
  if (st.st_mtim.tv_sec >= 0)
    out.mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;

  auto read = read_head(*fd, static_cast<std::uint64_t>(st.st_size));
  ::close(*fd);
  if (!read) return fail(fsops::io_err("cannot read", rel, fsops::FsError::os(read.error())));
  std::vector<std::uint8_t> head = std::move(*read);

  // The file may have grown since fstat, or report size 0 while having content. With size 0 and
  // 300 bytes read, total is 300, so the file is not taken for empty.
  std::uint64_t total = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), head.size());
  Class c = sniff_bytes(head, total);
  // A PDF may have other bytes ahead of its header. Only names ending in .pdf get this wider
  // search, and the whole marker must lie within the first 1024 bytes, so the last offset tried is
  // 1019.
  if (!c.magic && ends_with_pdf(rel)) {
    std::size_t lim = std::min<std::size_t>(head.size(), 1024);
    for (std::size_t off = 0; off + 5 <= lim; ++off)
      if (std::memcmp(head.data() + off, "%PDF-", 5) == 0) {
        c = binary("pdf");
        break;
      }
  }
  // The opposite case: a file under another name that merely begins with "%PDF-" and is otherwise
  // UTF-8 without zero bytes is reported as text.
  if (c.magic == "pdf" && !ends_with_pdf(rel) && plain_utf8(head, head.size() < total)) c = text("utf-8");

  out.size = total;
  out.kind = c.kind;
  out.encoding = c.encoding;
  out.magic = c.magic;
  if (c.kind == Kind::Text) {
    // The encoding is always set when kind is Text, so the dereference holds. The last argument is
    // true only when the head covers the whole file.
    auto d = decode(head, *c.encoding, head.size() >= total);
    // Without a newline, find gives npos and the whole text is used. A file with nothing but a
    // byte order mark decodes to nothing and has no first line.
    if (!d.text.empty()) out.first_line = cap_line(std::string_view(d.text).substr(0, d.text.find('\n')));
    out.mode_line = find_mode_line(d.text);
  }
  return out;
}

// Returns at most kHead bytes, or the errno of a failed read. The descriptor stays open for the
// caller to close.
Result<std::vector<std::uint8_t>, int> read_head(int fd, std::uint64_t size) {
  // Sized for what the file said it holds, so a small file costs a small buffer; a file that
  // grew since its status was read is still read up to the cap.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHead)));
  std::size_t got = 0;
  for (;;) {
    // The buffer is full: either the file ends here or it has grown. A one-byte read tells which
    // without allocating the full cap. If size was 10 and the file now has 30 bytes, the eleventh
    // arrives in probe, the buffer grows to kHead and the normal read fetches the other 19.
    if (got == head.size()) {
      if (head.size() >= kHead) break;
      std::uint8_t probe;
      ssize_t n = ::read(fd, &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno);
      if (n == 0) break;
      head.resize(kHead);
      head[got++] = probe;
      continue;
    }
    ssize_t n = ::read(fd, head.data() + got, head.size() - got);
    // A read interrupted by a signal is retried, not reported as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Trims the unused tail, left when the file is shorter than the buffer; otherwise zero bytes
  // that are not in the file would reach the sniffing.
  head.resize(got);
  return head;
}

std::string to_json(const Sniff& s) {
  // The ordered type keeps the keys in the order they are added. Fields without a value are
  // written as null, so every key is always present.
  nlohmann::ordered_json j;
  j["size"] = s.size;
  j["kind"] = std::string(kind_name(s.kind));
  j["encoding"] = s.encoding ? nlohmann::ordered_json(*s.encoding) : nlohmann::ordered_json(nullptr);
  j["magic"] = s.magic ? nlohmann::ordered_json(*s.magic) : nlohmann::ordered_json(nullptr);
  j["firstLine"] = s.first_line ? nlohmann::ordered_json(*s.first_line) : nlohmann::ordered_json(nullptr);
  j["modeLine"] = s.mode_line ? nlohmann::ordered_json(*s.mode_line) : nlohmann::ordered_json(nullptr);
  j["mtimeMs"] = s.mtime_ms ? nlohmann::ordered_json(*s.mtime_ms) : nlohmann::ordered_json(nullptr);
  // Compact output on one line. The replace handler substitutes U+FFFD for invalid UTF-8 in a
  // string, where the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kivo::sniff

// Legacy Excel workbooks: BIFF8 record streams inside a compound file. The compound file is
// read from the bytes in memory (sector chains followed with cycle and length guards), then
// the workbook globals (date mode, number formats, cell formats, sheets, shared strings)
// and the chosen worksheet's cell records. Everything allocates through the process
// allocator, so the worker's heap cap bounds it.
#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "files/sheet_formats.hpp"
#include "platform/utf8.hpp"

namespace kivo::sheet::detail {

namespace {

constexpr std::string_view kCfbMagic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Numbers above this are markers rather than sectors, so a start or link beyond it means there is
// nothing to follow.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
// The directory of a workbook holds a handful of entries; this many is far beyond any
// real file and bounds the work on a forged one.
constexpr std::size_t kMaxDirEntries = 65536;

// Little-endian, with no bounds check: the caller must know that at + 1 lies inside b. The bytes
// 34 12 give 0x1234. The casts to unsigned char keep a byte of 0x80 or more from being
// sign-extended into the high half.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}
// The bits are put together as an integer first, so the result does not depend on the byte order
// of the machine, and memcpy turns them into a double without an aliasing cast.
double f64(std::string_view b, std::size_t at) {
  std::uint64_t bits = static_cast<std::uint64_t>(u32(b, at)) | (static_cast<std::uint64_t>(u32(b, at + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// ---------------------------------------------------------------------------------------
// Compound file.

class Cfb {
 public:
  // Must succeed before stream() is used: it fills the sector table and the directory that
  // stream() searches. Only a view of the bytes is kept, so they must outlive this object.
  Result<void> open(std::string_view bytes) {
    b_ = bytes;
    if (b_.size() < 512 || b_.substr(0, 8) != kCfbMagic) return fail("not a compound file");
    if (u16(b_, 0x1C) != 0xFFFE) return fail("bad byte order mark");
    // The sizes are stored as powers of two: 9 gives 512-byte sectors, 12 gives 4096, and the mini
    // sector shift of 6 gives 64.
    unsigned shift = u16(b_, 0x1E);
    unsigned mini_shift = u16(b_, 0x20);
    if ((shift != 9 && shift != 12) || mini_shift != 6) return fail("bad sector size");
    ss_ = 1u << shift;
    mini_ss_ = 1u << mini_shift;
    cutoff_ = u32(b_, 0x38);
    std::uint32_t fat_sectors = u32(b_, 0x2C);
    std::uint32_t dir_start = u32(b_, 0x30);
    std::uint32_t minifat_start = u32(b_, 0x3C);
    std::uint32_t difat_start = u32(b_, 0x44);
    std::uint32_t difat_count = u32(b_, 0x48);
    // An upper bound on the sectors the file can hold. A table claiming more sectors than that is
    // refused before anything is allocated for it.
    std::size_t sectors = b_.size() / ss_ + 1;
    if (fat_sectors > sectors) return fail("bad sector allocation table");

    // The list of sectors that hold the allocation table. Its first 109 entries sit in the header
    // from 0x4C, and 76 + 109 * 4 = 512, exactly the length checked above.
    std::vector<std::uint32_t> difat;
    for (std::size_t i = 0; i < 109 && difat.size() < fat_sectors; ++i) difat.push_back(u32(b_, 0x4C + i * 4));
    std::uint32_t next = difat_start;
    // Longer lists go on in sectors of their own, whose last four bytes name the next one: a
    // 512-byte sector carries 127 entries and a link. Each round adds entries until fat_sectors is
    // reached, so a list that links back to itself still ends.
    for (std::uint32_t k = 0; k < difat_count && difat.size() < fat_sectors && next <= kMaxRegular; ++k) {
      auto s = TRY(sector(next));
      std::size_t per = ss_ / 4 - 1;
      for (std::size_t i = 0; i < per && difat.size() < fat_sectors; ++i) difat.push_back(u32(s, i * 4));
      next = u32(s, per * 4);
    }
    if (difat.size() < fat_sectors) return fail("bad sector allocation table");
    // The order matters: the sectors are joined in list order, so that fat_[id] is the sector
    // following sector id. The inner bound copes with a last sector cut short by the end of the
    // file.
    for (auto id : difat) {
      auto s = TRY(sector(id));
      for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(u32(s, i));
    }
    // No size is taken from the header for the directory, so its chain is followed to the end
    // marker instead of to a byte limit.
    auto dir = TRY(chain(dir_start, fat_, ss_, nullptr, SIZE_MAX));
    for (std::size_t at = 0; at + 128 <= dir.size() && entries_.size() < kMaxDirEntries; at += 128) {
      Entry e;
      // The length counts bytes, terminator included, and the field is 64 bytes wide, so a larger
      // value is cut to 64 to stay within the name.
      std::size_t name_len = std::min<std::size_t>(u16(dir, at + 0x40), 64);
      for (std::size_t i = 0; i + 1 < name_len; i += 2) {
        char16_t c = u16(dir, at + i);
        if (c == 0) break;
        // Names are folded to lower case because stream() compares them exactly. Anything outside
        // ASCII becomes '?', which the names looked up here do not contain.
        e.name += c < 0x80 ? static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) : '?';
      }
      e.type = static_cast<unsigned char>(dir[at + 0x42]);
      e.start = u32(dir, at + 0x74);
      e.size = u32(dir, at + 0x78);
      // The upper half of the size counts only in files with 4096-byte sectors; with 512-byte
      // sectors those four bytes may hold meaningless data.
      if (ss_ == 4096) e.size |= static_cast<std::uint64_t>(u32(dir, at + 0x7C)) << 32;
      entries_.push_back(std::move(e));
    }
    // load_mini() takes entries_[0] as the root, whose chain holds the mini stream, so this has to
    // hold before any small stream is read.
    if (entries_.empty() || entries_[0].type != 5) return fail("no root entry");
    minifat_start_ = minifat_start;
    return {};
  }

  // The named stream (lower-case ASCII name), or none.
  Result<std::optional<std::string>> stream(std::string_view name) {
    // The directory is searched as a flat list, without walking its tree of storages; the first
    // stream entry with the name wins.
    for (const auto& e : entries_) {
      if (e.type != 2 || e.name != name) continue;
      if (e.size > b_.size() * 2 + 4096) return fail("stream larger than the file");
      // Streams below the cutoff live in mini sectors. With a cutoff of 4096, a stream of 4095
      // bytes takes 64 mini sectors of 64 bytes, while one of 4096 bytes takes 8 regular sectors
      // of 512. The mini tables are loaded only when the first small stream is asked for.
      if (e.size < cutoff_) {
        if (!mini_loaded_) TRY_VOID(load_mini());
        return std::optional<std::string>(TRY(chain(e.start, minifat_, mini_ss_, &ministream_, e.size)));
      }
      return std::optional<std::string>(TRY(chain(e.start, fat_, ss_, nullptr, e.size)));
    }
    return std::optional<std::string>();
  }

 private:
  struct Entry {
    std::string name;
    unsigned type = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  Result<std::string_view> sector(std::uint32_t id) const {
    // The header fills the place of one sector, hence the + 1: with 512-byte sectors, sector 0
    // starts at byte 512 and sector 3 at 2048. The product is made in 64 bits because a large id
    // would overflow 32. The last sector may be shorter than the rest when the file ends inside
    // it.
    std::uint64_t at = (static_cast<std::uint64_t>(id) + 1) * ss_;
    if (id > kMaxRegular || at >= b_.size()) return fail("sector out of range");
    return b_.substr(at, std::min<std::uint64_t>(ss_, b_.size() - at));
  }

  // The sectors of a chain, in `unit`-sized pieces of `from` (the file when null), up to
  // `limit` bytes. A chain may not visit more sectors than the table holds.
  Result<std::string> chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::uint32_t unit,
                            const std::string* from, std::uint64_t limit) const {
    std::string out;
    std::uint32_t id = start;
    std::size_t steps = 0;
    while (id != kEndOfChain && out.size() < limit) {
      // A chain without a loop visits each table entry at most once, so more steps than entries
      // means it runs in a circle. Markers other than the end of chain are far above the table's
      // size and fail here too.
      if (id >= table.size() || ++steps > table.size()) return fail("broken sector chain");
      if (from) {
        std::uint64_t at = static_cast<std::uint64_t>(id) * unit;
        if (at >= from->size()) return fail("broken sector chain");
        out.append(*from, at, std::min<std::uint64_t>(unit, from->size() - at));
      } else {
        out.append(TRY(sector(id)));
      }
      id = table[id];
    }
    // SIZE_MAX stands for an unknown length and keeps whole sectors. With a limit of 1000, two
    // 512-byte sectors are read and the 1024 bytes are cut to 1000; a chain that ends sooner is an
    // error.
    if (limit != SIZE_MAX) {
      if (out.size() < limit) return fail("stream shorter than declared");
      out.resize(limit);
    }
    return out;
  }

  // The mini sectors are pieces of one ordinary stream that hangs off the root entry, and their
  // table is an ordinary chain as well, so both are read through fat_. A start above kMaxRegular
  // leaves the mini table empty.
  Result<void> load_mini() {
    mini_loaded_ = true;
    const Entry& root = entries_[0];
    if (root.size > b_.size()) return fail("bad mini stream");
    ministream_ = TRY(chain(root.start, fat_, ss_, nullptr, root.size));
    if (minifat_start_ <= kMaxRegular) {
      auto raw = TRY(chain(minifat_start_, fat_, ss_, nullptr, SIZE_MAX));
      for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) minifat_.push_back(u32(raw, i));
    }
    return {};
  }

  // A view of the caller's bytes, not a copy.
  std::string_view b_;
  std::uint32_t ss_ = 512, mini_ss_ = 64, cutoff_ = 4096, minifat_start_ = kEndOfChain;
  std::vector<std::uint32_t> fat_, minifat_;
  std::vector<Entry> entries_;
  bool mini_loaded_ = false;
  std::string ministream_;
};

// ---------------------------------------------------------------------------------------
// BIFF8 records.

struct Record {
  std::uint16_t type = 0;
  // Points into the stream, so a record is valid only while the stream's string lives.
  std::string_view data;
};

class Records {
 public:
  // A start past the end of the stream is allowed: next() then answers none.
  Records(std::string_view stream, std::size_t at) : s_(stream), at_(at) {}
  // The next record; none at the end of the stream. A record running past the end fails.
  Result<std::optional<Record>> next() {
    if (at_ + 4 > s_.size()) return std::optional<Record>();
    Record r{u16(s_, at_), {}};
    // Each record is a 16-bit type, a 16-bit length and that many bytes of data. The bytes 0A 00
    // 00 00 are an end record without data, and the position moves on by 4.
    std::size_t len = u16(s_, at_ + 2);
    if (at_ + 4 + len > s_.size()) return fail("truncated record");
    r.data = s_.substr(at_ + 4, len);
    at_ += 4 + len;
    return std::optional<Record>(r);
  }
  // Looks at the next type without moving, so that a caller can stop before a record that is not
  // its own.
  std::optional<std::uint16_t> peek() const {
    if (at_ + 4 > s_.size()) return std::nullopt;
    return u16(s_, at_);
  }

 private:
  std::string_view s_;
  std::size_t at_;
};

// Characters of a BIFF string: one byte each (Latin-1) or UTF-16LE.
void append_chars(std::string& out, std::string_view bytes, bool wide) {
  if (!wide) {
    // Latin-1 byte values equal their Unicode code points, so each byte is appended as a
    // character; 0xE9 becomes two bytes of UTF-8.
    for (unsigned char c : bytes) utf8::append(out, c);
    return;
  }
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t c = u16(bytes, i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t lo = u16(bytes, i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra step of 2 passes over the second half.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    // Half a pair on its own is not a character and has no valid UTF-8 form, so the replacement
    // character takes its place.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    utf8::append(out, c);
  }
}

// A string inside one record: a count (16 or 8 bits), flags, characters.
Result<std::string> record_string(std::string_view d, std::size_t at, bool short_count) {
  // The count takes one or two bytes and the flags byte follows it directly.
  std::size_t head = short_count ? 2 : 3;
  if (at + head > d.size()) return fail("truncated string");
  std::size_t cch = short_count ? static_cast<unsigned char>(d[at]) : u16(d, at);
  unsigned char flags = static_cast<unsigned char>(d[at + head - 1]);
  std::size_t pos = at + head;
  // These two sizes stand between the flags and the characters, so they must be stepped over; what
  // they describe comes after the characters and is not read.
  if (flags & 0x08) pos += 2;  // rich-text run count
  if (flags & 0x04) pos += 4;  // phonetic block size
  bool wide = flags & 0x01;
  std::size_t bytes = cch * (wide ? 2 : 1);
  if (pos > d.size()) return fail("truncated string");
  std::string out;
  // A count larger than the record shortens the text instead of failing: 300 declared characters
  // with 100 bytes left give 100 one-byte characters.
  append_chars(out, d.substr(pos, std::min(bytes, d.size() - pos)), wide);
  return out;
}

// The shared-string table: its record and the CONTINUE records after it, read as one
// stream in which a string's characters may resume in the next record behind a new flags
// byte.
class SstReader {
 public:
  explicit SstReader(std::vector<std::string_view> chunks) : chunks_(std::move(chunks)) {}

  Result<std::vector<std::string>> read() {
    // Two 32-bit counts; the second, of distinct strings, says how many follow.
    std::string_view head = TRY(take(8));
    std::uint32_t unique = u32(head, 4);
    std::vector<std::string> out;
    // The count comes from the file, so the space reserved up front is limited; the vector still
    // grows past 65536 when the strings are really there.
    out.reserve(std::min<std::uint32_t>(unique, 65536));
    for (std::uint32_t i = 0; i < unique; ++i) {
      // A table with fewer strings than declared ends here without an error. A cell whose index
      // lies beyond the strings read becomes Empty in read_cells.
      if (at_end()) break;
      std::uint16_t cch = u16(TRY(take(2)), 0);
      unsigned char flags = static_cast<unsigned char>(TRY(take(1))[0]);
      std::size_t runs = 0, ext = 0;
      if (flags & 0x08) runs = u16(TRY(take(2)), 0);
      if (flags & 0x04) ext = u32(TRY(take(4)), 0);
      bool wide = flags & 0x01;
      std::string text;
      std::size_t left = cch;
      while (left > 0) {
        if (pos_ >= chunk().size()) {
          // Characters go on in the next record, which begins with its own flags byte.
          if (!advance()) return fail("truncated shared strings");
          wide = static_cast<unsigned char>(chunk()[pos_]) & 0x01;
          ++pos_;
          continue;
        }
        std::size_t unit = wide ? 2 : 1;
        std::size_t n = std::min(left, (chunk().size() - pos_) / unit);
        // Happens when wide characters are expected and a single byte is left in the record, since
        // a character is not split between records.
        if (n == 0) return fail("broken shared strings");
        // A text that has reached this size is no longer added to, but pos_ and left still
        // advance, because the next string can only be found by passing over the whole of this
        // one.
        if (text.size() < kCellChars * 4 + 4) append_chars(text, chunk().substr(pos_, n * unit), wide);
        pos_ += n * unit;
        left -= n;
      }
      // Formatting runs of 4 bytes each and the phonetic block follow the characters and may
      // themselves cross into further records.
      TRY_VOID(skip(runs * 4 + ext));
      out.push_back(capped(text));
    }
    return out;
  }

 private:
  std::string_view chunk() const { return chunks_[index_]; }
  bool advance() {
    if (index_ + 1 >= chunks_.size()) return false;
    ++index_;
    pos_ = 0;
    return true;
  }
  bool at_end() const { return index_ + 1 >= chunks_.size() && pos_ >= chunk().size(); }
  // `n` bytes that do not hold characters, possibly across records.
  Result<std::string_view> take(std::size_t n) {
    // The view returned points into the record or, when the bytes cross records, into scratch_,
    // which a later call may overwrite. Callers must decode it before taking more.
    if (pos_ + n <= chunk().size()) {
      auto out = chunk().substr(pos_, n);
      pos_ += n;
      return out;
    }
    scratch_.clear();
    while (scratch_.size() < n) {
      if (pos_ >= chunk().size() && !advance()) return fail("truncated shared strings");
      std::size_t k = std::min(n - scratch_.size(), chunk().size() - pos_);
      scratch_.append(chunk().substr(pos_, k));
      pos_ += k;
    }
    return std::string_view(scratch_);
  }
  Result<void> skip(std::size_t n) {
    while (n > 0) {
      if (pos_ >= chunk().size() && !advance()) return fail("truncated shared strings");
      std::size_t k = std::min(n, chunk().size() - pos_);
      pos_ += k;
      n -= k;
    }
    return {};
  }

  std::vector<std::string_view> chunks_;
  std::size_t index_ = 0, pos_ = 0;
  std::string scratch_;
};

struct Sheet {
  std::string name;
  // Counted from the start of the workbook stream, where the sheet's own opening record stands.
  std::uint32_t offset = 0;
};

struct Globals {
  bool date1904 = false;
  std::map<std::uint16_t, Fmt> formats;
  std::vector<std::uint16_t> xf;  // each cell format's number format
  std::vector<Sheet> sheets;      // worksheets only, in workbook order
  std::vector<std::string> strings;
};

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C;

// The globals come first in the stream and end at their own end record; the sheets' records follow
// and are reached through their offsets. A stream that stops without an end record is accepted
// with what was read.
Result<Globals> read_globals(std::string_view stream) {
  Globals g;
  Records records(stream, 0);
  auto first = TRY(records.next());
  if (!first || first->type != kBof || first->data.size() < 4) return fail("no workbook globals");
  if (u16(first->data, 0) != 0x0600) return fail("only BIFF8 workbooks (Excel 97 and later) are read");
  for (;;) {
    auto r = TRY(records.next());
    if (!r || r->type == kEof) break;
    const auto& d = r->data;
    switch (r->type) {
      case 0x002F: return fail("the workbook is encrypted");
      case 0x0022:
        if (d.size() >= 2) g.date1904 = u16(d, 0) == 1;
        break;
      case 0x041E:
        // Keyed by the format number that cell formats refer to; a repeated number replaces the
        // earlier one.
        if (d.size() >= 5) g.formats[u16(d, 0)] = classify_code(TRY(record_string(d, 2, false)));
        break;
      case 0x00E0:
        // Cells refer to these by position, so the order of the records must be kept.
        if (d.size() >= 4) g.xf.push_back(u16(d, 2));
        break;
      case 0x0085: {
        if (d.size() < 8) return fail("bad sheet record");
        unsigned kind = static_cast<unsigned char>(d[5]);
        // Worksheets only: macro sheets, chart sheets and code modules are left out.
        if (kind == 0) g.sheets.push_back({TRY(record_string(d, 6, true)), u32(d, 0)});
        break;
      }
      case 0x00FC: {
        // The table's continuation records are consumed here, up to the first record of another
        // type, which the main loop then sees. The chunks are views into the stream.
        std::vector<std::string_view> chunks{d};
        while (records.peek() == kContinue) chunks.push_back(TRY(records.next())->data);
        g.strings = TRY(SstReader(std::move(chunks)).read());
        break;
      }
      default: break;
    }
  }
  return g;
}

struct Cell {
  std::uint32_t row, col;
  Value value;
};

// The chosen worksheet's cells, those outside the grid's window only counted (their value
// made cheaply), and its declared used range.
Result<void> read_cells(std::string_view stream, const Globals& g, const Sheet& sheet, Grid& grid) {
  Records records(stream, sheet.offset);
  auto bof = TRY(records.next());
  if (!bof || bof->type != kBof) return fail("the sheet's records are missing");
  // From a cell's format index to its number format, then to its class: formats defined in the
  // workbook go before the built-in ones. An index without a cell format gives a plain number
  // instead of an error.
  auto fmt_of = [&](std::uint16_t ixfe) {
    if (ixfe >= g.xf.size()) return Fmt::Plain;
    auto f = g.xf[ixfe];
    auto it = g.formats.find(f);
    return it != g.formats.end() ? it->second : classify_builtin(f);
  };
  auto number = [&](double v, std::uint16_t ixfe) -> Value {
    switch (fmt_of(ixfe)) {
      case Fmt::Date: return Serial{v, false, g.date1904};
      case Fmt::Duration: return Serial{v, true, g.date1904};
      default: return v;
    }
  };
  std::vector<Cell> cells;
  auto inside = [&](std::uint32_t row, std::uint32_t col) {
    // The start row is tested first because the subtraction is unsigned and would wrap for earlier
    // rows. From row 100 with 50 rows, 149 is inside and 150 outside. Comparing the difference
    // also avoids overflow in start_row + max_rows.
    return !(row < grid.start_row || col >= grid.max_cols || row - grid.start_row >= grid.max_rows);
  };
  // Of the cells outside the window only two matter to the grid: the one furthest down and
  // the one furthest right, which set the sheet's size (and whether more rows follow).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> lowest, rightmost;
  // The value is passed as a function and made only for cells inside the window. There, empty
  // values and empty texts are dropped, so they do not count as cells; outside, only the position
  // is noted.
  auto add = [&](std::uint32_t row, std::uint32_t col, auto make) {
    if (inside(row, col)) {
      Value v = make();
      if (auto* t = std::get_if<Text>(&v); t && t->text.empty()) return;
      if (std::holds_alternative<Empty>(v)) return;
      cells.push_back({row, col, std::move(v)});
    } else {
      if (!lowest || row > lowest->first) lowest = {row, col};
      if (!rightmost || col > rightmost->second) rightmost = {row, col};
    }
  };
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_string;  // a formula's text comes next
  for (;;) {
    auto r = TRY(records.next());
    if (!r || r->type == kEof) break;
    const auto& d = r->data;
    if (r->type == 0x0200) {
      // The declared range gives first row, row after the last, first column and column after the
      // last. Rows 0 to 10 and columns 0 to 3 make the last cell {9, 2}. An empty or reversed
      // range is ignored, which also keeps the - 1 from wrapping.
      if (d.size() >= 12 && u32(d, 4) > u32(d, 0) && u16(d, 10) > u16(d, 8)) last = {u32(d, 4) - 1, u16(d, 10) - 1u};
      continue;
    }
    if (r->type != 0x0207 && r->type != kContinue) pending_string.reset();
    // A formula's text record has no row, column and format in front, and may be short: "ab" takes
    // 5 bytes. The other cell records need these 6 bytes.
    if (d.size() < 6 && r->type != 0x0207) continue;
    std::uint32_t row = d.size() >= 6 ? u16(d, 0) : 0, col = d.size() >= 6 ? u16(d, 2) : 0;
    std::uint16_t ixfe = d.size() >= 6 ? u16(d, 4) : 0;
    switch (r->type) {
      case 0x0203:  // number
        if (d.size() >= 14) add(row, col, [&] { return number(f64(d, 6), ixfe); });
        break;
      case 0x027E:  // compact number
        if (d.size() >= 10) add(row, col, [&] { return number(rk_value(u32(d, 6)), ixfe); });
        break;
      case 0x00BD: {  // several compact numbers in a row
        if (d.size() < 12) break;
        // Row, first column and last column take 6 bytes, and each cell takes 6: a format index
        // and a number. A record of 24 bytes holds 3 cells, the third with its format at 16 and
        // its number at 18.
        std::size_t n = (d.size() - 6) / 6;
        for (std::size_t i = 0; i < n; ++i) {
          std::uint16_t x = u16(d, 4 + i * 6);
          std::uint32_t rk = u32(d, 6 + i * 6);
          add(row, col + static_cast<std::uint32_t>(i), [&] { return number(rk_value(rk), x); });
        }
        break;
      }
      case 0x00FD:  // shared string
        if (d.size() >= 10) {
          std::uint32_t i = u32(d, 6);
          add(row, col, [&]() -> Value { return i < g.strings.size() ? Value{Text{g.strings[i]}} : Value{Empty{}}; });
        }
        break;
      case 0x0204:  // inline string
      case 0x00D6: {
        auto text = TRY(record_string(d, 6, false));
        add(row, col, [&]() -> Value { return Text{capped(text)}; });
        break;
      }
      case 0x0205:  // boolean or error
        if (d.size() >= 8) {
          unsigned v = static_cast<unsigned char>(d[6]);
          // The second byte tells whether the first is an error code or a truth value.
          bool error = d[7] != 0;
          add(row, col, [&]() -> Value { return error ? biff_error(v) : Value{v != 0}; });
        }
        break;
      case 0x0006:  // formula: its cached result
        if (d.size() >= 14) {
          // The 8 result bytes are a double unless the top two are FFFF, a pattern that as a
          // double would be a NaN. Then byte 6 tells the kind and byte 8 holds the truth value or
          // error code. Kinds other than the three below add no cell.
          if (u16(d, 12) == 0xFFFF) {
            unsigned kind = static_cast<unsigned char>(d[6]);
            unsigned v = static_cast<unsigned char>(d[8]);
            // The text is not in this record, so the cell's position waits here until a 0x0207
            // record supplies it.
            if (kind == 0) pending_string = {row, col};
            else if (kind == 1) add(row, col, [&]() -> Value { return v != 0; });
            else if (kind == 2) add(row, col, [&]() -> Value { return biff_error(v); });
          } else {
            add(row, col, [&] { return number(f64(d, 6), ixfe); });
          }
        }
        break;
      case 0x0207:  // a string formula's text
        if (pending_string) {
          auto text = TRY(record_string(d, 0, false));
          auto [pr, pc] = *pending_string;
          add(pr, pc, [&]() -> Value { return Text{capped(text)}; });
          pending_string.reset();
        }
        break;
      default: break;
    }
  }
  // A declared range alone does not count: without any cell found, the grid is given no
  // dimensions.
  bool any = !cells.empty() || lowest;
  // With no usable declared range, the size is worked out from the kept cells and the two furthest
  // ones outside the window.
  if (!last && any) {
    std::uint32_t lr = 0, lc = 0;
    for (const auto& c : cells) {
      lr = std::max(lr, c.row);
      lc = std::max(lc, c.col);
    }
    if (lowest) lr = std::max(lr, lowest->first);
    if (rightmost) lc = std::max(lc, rightmost->second);
    last = {lr, lc};
  }
  if (last && any) grid.dimensions(last->first, last->second);
  // Cells go to the grid by row, then column, whatever their order in the file; a stable sort
  // leaves repeated cells at one position in file order.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const Cell& a, const Cell& b) { return std::tie(a.row, a.col) < std::tie(b.row, b.col); });
  // When put answers false, reading ends early but still counts as a success.
  for (const auto& c : cells)
    if (!grid.put(c.row, c.col, c.value)) return {};
  // Cells outside the window make no text; they only count.
  for (const auto& at : {rightmost, lowest})
    if (at && !grid.put(at->first, at->second, Value{true})) return {};
  return {};
}

}  // namespace

double rk_value(std::uint32_t rk) {
  double v;
  // Bit 1 marks a 30-bit signed integer, otherwise the value is the upper 30 bits of a double; bit
  // 0 asks for division by 100. 0x134B is 1234 with both bits set and gives 12.34; 0x3FF00000
  // gives 1.0. The shift is done on a signed type to keep negative numbers: 0xFFFFFFFE gives -1.
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 0x01) ? v / 100.0 : v;
}

Value biff_error(unsigned code) {
  switch (code) {
    case 0x00: return CellError{ErrorKind::Null};
    case 0x07: return CellError{ErrorKind::Div0};
    case 0x0F: return CellError{ErrorKind::Value};
    case 0x17: return CellError{ErrorKind::Ref};
    case 0x1D: return CellError{ErrorKind::Name};
    case 0x24: return CellError{ErrorKind::Num};
    case 0x2A: return CellError{ErrorKind::NA};
    case 0x2B: return CellError{ErrorKind::GettingData};
    // An unknown code still shows as an error in the cell instead of failing the sheet.
    default: return CellError{ErrorKind::Value};
  }
}

void append_utf16(std::string& out, std::string_view bytes) { append_chars(out, bytes, true); }

Result<SheetView> read_xls(std::string_view bytes, std::string_view label, const std::optional<std::string>& want,
                           Grid grid) {
  auto unreadable = [&](const std::string& why) { return fmt::format("{} is not a readable spreadsheet: {}", label, why); };
  Cfb cfb;
  if (auto opened = cfb.open(bytes); !opened) return fail(unreadable(opened.error()));
  auto stream = cfb.stream("workbook");
  if (!stream) return fail(unreadable(stream.error()));
  if (!*stream) {
    // Older Excel versions name the stream "book", so finding it allows a more exact message than
    // a missing workbook.
    auto old = cfb.stream("book");
    if (old && *old) return fail(unreadable("only BIFF8 workbooks (Excel 97 and later) are read"));
    return fail(unreadable("no workbook stream"));
  }
  const std::string& data = **stream;
  auto globals = read_globals(data);
  if (!globals) return fail(unreadable(globals.error()));
  std::vector<std::string> names;
  // The names must keep the order of globals->sheets, because the index chosen among them picks
  // the sheet below.
  for (const auto& s : globals->sheets) names.push_back(s.name);
  auto choice = TRY(choose(std::move(names), label, want));
  if (auto read = read_cells(data, *globals, globals->sheets[choice.index], grid); !read)
    return fail(fmt::format("{}: {}", label, read.error()));
  // Copied before the names are moved away in the next statement.
  std::string chosen = choice.names[choice.index];
  return std::move(grid).finish(std::move(choice.names), std::move(chosen));
}

}  // namespace kivo::sheet::detail

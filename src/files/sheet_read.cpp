/*
 * Reads one sheet of an xls, xlsx, xlsm, xlsb or ods workbook into a SheetView. parse_sheet loads
 * the file within a size cap, has guard_archive unpack a zip once to measure it, and hands the
 * bytes to parse_bytes, which picks the reader by content rather than by file name. The zip
 * readers find the wanted sheet first, then load what its cells refer to, and last stream the
 * cells into a Grid that can end the pass early. XML parts go through subclasses of Sax, the
 * binary parts of xlsb through BinRecords. Zip functions are reached through zl(), which needs a
 * successful open_zip before it.
 */
#include "files/sheet_read.hpp"

#include "platform/c_locale.hpp"
#include "platform/library.hpp"

#include <dlfcn.h>
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/alloc_cap.hpp"
#include "files/fsops.hpp"
#include "files/sheet_formats.hpp"
#include "platform/text.hpp"

namespace kivo::sheet {

using namespace detail;

namespace {

// ---------------------------------------------------------------------------------------
// The zip library (and the cryptography library it brings) is opened with the first
// archive read rather than with the program: no window needs it until a spreadsheet is
// previewed, and loading both at start added their pages (about 0.8 MB, most of it the
// cryptography library's relocated tables) to every window's process.

struct ZipLibrary {
  // decltype takes the signatures from zip.h without using the functions, so the program needs no
  // link to the library. A new function needs a slot here and a take line in load_zip.
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_error_init) error_init = nullptr;
  decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_open_from_source) open_from_source = nullptr;
  decltype(&::zip_source_free) source_free = nullptr;
  decltype(&::zip_get_error) get_error = nullptr;
  decltype(&::zip_file_get_error) file_get_error = nullptr;
  decltype(&::zip_name_locate) name_locate = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_stat_init) stat_init = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_error_code_zip) error_code_zip = nullptr;
};

// The versioned name ties the library loaded at run time to the interface that the slots are
// declared with.
constexpr const char* kZipLibraryName = "libzip.so.4";

// The library's functions, opened once; nullptr when the library or one of them is missing.
const ZipLibrary* load_zip() {
  // The static runs the loader once, even with several threads, and keeps the outcome: after a
  // failure later calls get nullptr without a new try. The handle is not closed, so the function
  // pointers stay valid for the life of the process.
  static const ZipLibrary* loaded = []() -> const ZipLibrary* {
    // RTLD_NOW resolves the library's own symbols here, so a missing dependency shows up as a load
    // failure and not in the middle of a read.
    void* handle = ::dlopen(kZipLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    static ZipLibrary api;
    auto take = [handle](auto& slot, const char* name) { return library::take_symbol(handle, slot, name); };
    // The chain stops at the first missing symbol, and a partly filled table is never handed out.
    bool ok = true;
    ok = ok && take(api.discard, "zip_discard");
    ok = ok && take(api.fclose, "zip_fclose");
    ok = ok && take(api.error_init, "zip_error_init");
    ok = ok && take(api.source_buffer_create, "zip_source_buffer_create");
    ok = ok && take(api.error_strerror, "zip_error_strerror");
    ok = ok && take(api.error_fini, "zip_error_fini");
    ok = ok && take(api.open_from_source, "zip_open_from_source");
    ok = ok && take(api.source_free, "zip_source_free");
    ok = ok && take(api.get_error, "zip_get_error");
    ok = ok && take(api.file_get_error, "zip_file_get_error");
    ok = ok && take(api.name_locate, "zip_name_locate");
    ok = ok && take(api.fopen_index, "zip_fopen_index");
    ok = ok && take(api.fread, "zip_fread");
    ok = ok && take(api.get_num_entries, "zip_get_num_entries");
    ok = ok && take(api.stat_init, "zip_stat_init");
    ok = ok && take(api.stat_index, "zip_stat_index");
    ok = ok && take(api.error_code_zip, "zip_error_code_zip");
    return ok ? &api : nullptr;
  }();
  return loaded;
}

// The library's functions; only once `open_zip` has opened an archive.
const ZipLibrary& zl() { return *load_zip(); }

// ---------------------------------------------------------------------------------------
// Zip access over bytes in memory.

struct ZipCloser {
  // Discarding closes the archive without writing anything back.
  void operator()(zip_t* z) const { zl().discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zl().fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

// Opens an archive over the caller's bytes. The 0 passed to the buffer source means libzip neither
// copies nor frees them, so `bytes` has to outlive the returned Zip. This is also the one place
// that reports a library that could not be loaded; the other functions here count on it having
// succeeded.
Result<Zip> open_zip(std::string_view bytes) {
  if (!load_zip()) return fail(fmt::format("cannot read archives: {} could not be loaded", kZipLibraryName));
  zip_error_t err;
  zl().error_init(&err);
  zip_source_t* src = zl().source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    // The message belongs to the error object, so it is copied before error_fini releases it.
    std::string text = zl().error_strerror(&err);
    zl().error_fini(&err);
    return fail(text);
  }
  zip_t* z = zl().open_from_source(src, ZIP_RDONLY, &err);
  if (!z) {
    // The archive takes over the source only when opening succeeds; after a failure it is still
    // ours to free.
    zl().source_free(src);
    std::string text = zl().error_strerror(&err);
    zl().error_fini(&err);
    return fail(text);
  }
  zl().error_fini(&err);
  return Zip(z);
}

std::string zip_text(zip_t* z) { return zl().error_strerror(zl().get_error(z)); }
std::string file_text(zip_file_t* f) { return zl().error_strerror(zl().file_get_error(f)); }

// ---------------------------------------------------------------------------------------
// Expat with its allocations counted against the worker's heap cap.

// Expat's free and realloc name no size, so the blocks are counted by their usable size.
void* xml_malloc(std::size_t size) {
  // A failed allocation goes to out_of_memory with its size before Expat sees the result.
  void* p = alloc_cap::allocate_block(size, 1);
  if (!p) alloc_cap::out_of_memory(size);
  return p;
}
void* xml_realloc(void* p, std::size_t size) {
  void* q = alloc_cap::reallocate_block(p, 1, size);
  if (!q) alloc_cap::out_of_memory(size);
  return q;
}
void xml_free(void* p) { alloc_cap::deallocate_block(p); }
// The three belong together: a block that was counted by xml_malloc or xml_realloc has to go back
// through xml_free, or the count drifts.
const XML_Memory_Handling_Suite kSuite = {&xml_malloc, &xml_realloc, &xml_free};

// Local part of a qualified name ("x:c" and "c" both give "c").
std::string_view local(const XML_Char* name) {
  std::string_view n(name);
  if (auto colon = n.rfind(':'); colon != std::string_view::npos) return n.substr(colon + 1);
  return n;
}
// Expat passes attributes as name, value, name, value and a final null. The prefix is ignored and
// the first match wins; the returned pointer is good only during the callback.
const char* attr(const XML_Char** atts, std::string_view want) {
  for (int i = 0; atts[i]; i += 2)
    if (local(atts[i]) == want) return atts[i + 1];
  return nullptr;
}
// The attribute whose whole name is `want` (for the relationship id, whose prefix varies
// but whose local name "id" clashes with nothing else in the element).
const char* attr_full(const XML_Char** atts, std::string_view want) {
  for (int i = 0; atts[i]; i += 2)
    if (std::string_view(atts[i]) == want) return atts[i + 1];
  return nullptr;
}

// A SAX pass over one XML document. Subclasses handle elements and text; `stop()` ends the
// pass early without an error.
class Sax {
 public:
  Sax() : parser_(XML_ParserCreate_MM(nullptr, &kSuite, nullptr)) {
    // The callbacks get this object back through the user data, which is why a Sax can be neither
    // copied nor moved.
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Sax::on_start, &Sax::on_end);
    XML_SetCharacterDataHandler(parser_, &Sax::on_text);
    // Workbook parts never carry a document type; refusing one shuts out entity tricks.
    XML_SetStartDoctypeDeclHandler(parser_, &Sax::on_doctype);
  }
  virtual ~Sax() { XML_ParserFree(parser_); }
  Sax(const Sax&) = delete;
  Sax& operator=(const Sax&) = delete;

  // Parses a zip entry, streaming it through a fixed buffer.
  Result<void> run_entry(zip_t* z, const std::string& name) {
    // One Sax reads one document: the parser is never reset, so a second entry needs a new object.
    zip_int64_t index = zl().name_locate(z, name.c_str(), 0);
    if (index < 0) return fail(fmt::format("missing part {}", name));
    ZipFile f(zl().fopen_index(z, static_cast<zip_uint64_t>(index), 0));
    if (!f) return fail(fmt::format("cannot open part {}: {}", name, zip_text(z)));
    std::vector<char> buf(64 * 1024);
    for (;;) {
      zip_int64_t n = zl().fread(f.get(), buf.data(), buf.size());
      if (n < 0) return fail(fmt::format("cannot read part {}: {}", name, file_text(f.get())));
      // The empty read at the end is passed on as the last chunk. That is when Expat notices a
      // document that breaks off before its root element is closed.
      TRY_VOID(feed(buf.data(), static_cast<std::size_t>(n), n == 0, name));
      // After stop() the rest of the entry is not even unpacked.
      if (stopped_ || n == 0) return {};
    }
  }

  // For parts a workbook may lack: run_entry would report their absence as an error.
  bool has_entry(zip_t* z, const std::string& name) { return zl().name_locate(z, name.c_str(), 0) >= 0; }

 protected:
  virtual void start(std::string_view name, const XML_Char** atts) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
  void stop() {
    // Stops for good, not to be resumed. Expat may still deliver a callback or two afterwards,
    // such as the end of an empty element, so handlers have to cope with events after a stop. The
    // flag keeps a second call from reaching the parser.
    if (!stopped_) XML_StopParser(parser_, XML_FALSE);
    stopped_ = true;
  }

 private:
  Result<void> feed(const char* data, std::size_t n, bool last, const std::string& name) {
    if (XML_Parse(parser_, data, static_cast<int>(n), last) == XML_STATUS_ERROR) {
      // Expat reports a wanted stop as an error too. It counts as success only if stop() was
      // called and the error is the abort itself, so real damage in the document still comes
      // through.
      if (stopped_ && XML_GetErrorCode(parser_) == XML_ERROR_ABORTED) return {};
      if (doctype_) return fail(fmt::format("part {} declares a document type", name));
      return fail(fmt::format("malformed part {}: {} at line {}", name, XML_ErrorString(XML_GetErrorCode(parser_)),
                              XML_GetCurrentLineNumber(parser_)));
    }
    return {};
  }
  static void on_start(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<Sax*>(self)->start(local(name), atts);
  }
  static void on_end(void* self, const XML_Char* name) { static_cast<Sax*>(self)->end(local(name)); }
  static void on_text(void* self, const XML_Char* s, int len) {
    static_cast<Sax*>(self)->text(std::string_view(s, static_cast<std::size_t>(len)));
  }
  static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* me = static_cast<Sax*>(self);
    // Sets doctype_ but not stopped_, so feed treats this abort as a failure and names the reason.
    me->doctype_ = true;
    XML_StopParser(me->parser_, XML_FALSE);
  }

  XML_Parser parser_;
  bool stopped_ = false;
  bool doctype_ = false;
};

// ---------------------------------------------------------------------------------------
// Cell references and numbers.

// "B12" -> (11, 1). Answers false for anything else.
bool parse_ref(std::string_view ref, std::uint32_t& row, std::uint32_t& col) {
  // Columns are base 26 with A as 1: "AA10" gives c = 1 * 26 + 1 = 27 and r = 10, hence row 9 and
  // column 26. Lower-case letters, "$" signs, missing digits and row 0 are refused. The outputs
  // are written only on success.
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
    c = c * 26 + static_cast<std::uint64_t>(ref[i] - 'A' + 1);
    // Checked at each letter, so a long run of letters cannot overflow.
    if (c > (1u << 20)) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > 0xFFFFFFFFull) return false;
  }
  if (r == 0) return false;
  row = static_cast<std::uint32_t>(r - 1);
  col = static_cast<std::uint32_t>(c - 1);
  return true;
}

// Digits only, without sign or blanks. A null, empty, malformed or too large number answers false
// and leaves `out` alone; callers set a default first and rely on that.
bool parse_u32(const char* s, std::uint32_t& out) {
  if (!s || !*s) return false;
  std::uint64_t v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    // Checked after each digit, which keeps the next multiplication well inside 64 bits.
    if (v > 0xFFFFFFFFull) return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

std::optional<double> parse_double(std::string_view s) {
  s = text::trim(s, " \t\n");
  if (s.empty()) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise.
  std::string text(s);
  char* end = nullptr;
  errno = 0;
  // strtod follows the locale's decimal sign; the file's numbers use a point, so the conversion
  // runs under the C locale.
  platform::CLocaleScope c_locale;
  double v = std::strtod(text.c_str(), &end);
  // The whole text has to be a number: "1.5x" gives none instead of 1.5.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return v;
}

Value error_value(std::string_view text) {
  static const std::pair<std::string_view, ErrorKind> kErrors[] = {
      {"#DIV/0!", ErrorKind::Div0}, {"#N/A", ErrorKind::NA},     {"#NAME?", ErrorKind::Name},
      {"#NULL!", ErrorKind::Null},  {"#NUM!", ErrorKind::Num},   {"#REF!", ErrorKind::Ref},
      {"#VALUE!", ErrorKind::Value}, {"#GETTING_DATA", ErrorKind::GettingData}};
  for (auto& [t, k] : kErrors)
    if (t == text) return CellError{k};
  // An unknown error text is still an error and is shown as #VALUE!.
  return CellError{ErrorKind::Value};
}

// ---------------------------------------------------------------------------------------
// xlsx and xlsm.

std::string join_part(std::string_view base_dir, std::string_view target) {
  // Turns a relationship target into an entry name. A target with a leading slash counts from the
  // archive's root and ignores the base. Otherwise "xl" with "worksheets/sheet1.xml" gives
  // "xl/worksheets/sheet1.xml", and "xl" with "../a.xml" gives "a.xml".
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  std::vector<std::string> parts;
  auto push = [&](std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
      auto slash = path.find('/', start);
      auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      if (piece == "..") {
        // A ".." above the root is dropped.
        if (!parts.empty()) parts.pop_back();
      } else if (!piece.empty() && piece != ".") {
        parts.emplace_back(piece);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  };
  push(base_dir);
  push(target);
  std::string out;
  for (auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// A sheet as the workbook part lists it, for both xlsx and xlsb; rel_id leads through the
// relationships to the part that holds its cells.
struct XlsxSheet {
  std::string name;
  std::string rel_id;
};

class WorkbookXml : public Sax {
 public:
  std::vector<XlsxSheet> sheets;
  bool date1904 = false;

 protected:
  void start(std::string_view name, const XML_Char** atts) override {
    if (name == "sheet") {
      const char* n = attr(atts, "name");
      const char* id = attr_full(atts, "r:id");
      // The prefix is whatever the file binds to the relationships namespace. Any prefixed "id" is
      // accepted then, while a bare "id" without a colon is not.
      if (!id)
        for (int i = 0; atts[i]; i += 2)
          if (local(atts[i]) == "id" && std::string_view(atts[i]).find(':') != std::string_view::npos) id = atts[i + 1];
      sheets.push_back({n ? n : "", id ? id : ""});
    } else if (name == "workbookPr") {
      const char* d = attr(atts, "date1904");
      // Without the attribute the workbook uses the 1900 date system.
      date1904 = d && (std::string_view(d) == "1" || std::string_view(d) == "true");
    }
  }
  void end(std::string_view) override {}
};

class RelsXml : public Sax {
 public:
  struct Rel {
    std::string target, type;
  };
  std::map<std::string, Rel> rels;

 protected:
  void start(std::string_view name, const XML_Char** atts) override {
    if (name != "Relationship") return;
    const char* id = attr(atts, "Id");
    const char* target = attr(atts, "Target");
    const char* type = attr(atts, "Type");
    // A relationship without an id or a target is left out, and a repeated id replaces the earlier
    // one.
    if (id && target) rels[id] = {target, type ? type : ""};
  }
  void end(std::string_view) override {}
};

// Collects the shared strings in file order, since cells refer to them by position. The text of
// one item may be split over several formatted runs, each with its own "t" element; they are
// joined.
class SharedStringsXml : public Sax {
 public:
  std::vector<std::string> strings;

 protected:
  void start(std::string_view name, const XML_Char**) override {
    if (name == "si") {
      in_si_ = true;
      current_.clear();
    } else if (name == "t" && in_si_) {
      in_t_ = true;
    } else if (name == "rPh") {
      in_ph_ = true;  // phonetic hints are not part of the text
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      // An item without text is pushed as well, or the indexes after it would shift.
      strings.push_back(capped(current_));
      in_si_ = false;
    } else if (name == "t") {
      in_t_ = false;
    } else if (name == "rPh") {
      in_ph_ = false;
    }
  }
  // Expat may deliver one text in several pieces, so they are appended. The limit of 131076 bytes
  // holds 32769 characters even at four bytes each, one more than the cap, so capped still sees
  // that something was cut.
  void text(std::string_view s) override {
    // Keep only a little beyond the cap: the rest would be cut anyway.
    if (in_si_ && in_t_ && !in_ph_ && current_.size() < kCellChars * 4 + 4) current_.append(s);
  }

 private:
  bool in_si_ = false, in_t_ = false, in_ph_ = false;
  std::string current_;
};

}  // namespace

namespace detail {

Fmt classify_code(std::string_view code) {
  // Elapsed-time brackets make a duration.
  std::string lower;
  // Only ASCII letters are lowered, so the result does not depend on the locale.
  for (char c : code) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.starts_with("[h]") || lower.starts_with("[m]") || lower.starts_with("[s]") || lower.starts_with("[hh]") ||
      lower.starts_with("[mm]"))
    return Fmt::Duration;
  // Looks for a date letter that is really part of the code, outside quoted text and brackets.
  // "yyyy-mm-dd" is a date at its first letter, while `0.00" days"`, "[Red]0.00" and "General"
  // stay plain.
  bool quoted = false, bracket = false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = lower[i];
    // The character after a backslash, underscore or star is a literal, a width or a fill, so a
    // letter there says nothing about dates.
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '[') bracket = true;
    else if (!quoted && c == ']') bracket = false;
    else if (!quoted && !bracket && (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 's')) return Fmt::Date;
    else if (!quoted && !bracket && c == ';') break;  // the first section decides
  }
  return Fmt::Plain;
}

Fmt classify_builtin(std::uint32_t id) {
  // Number 46 is the elapsed-time format among its date-like neighbours 45 and 47, hence the gap.
  // A number that is not listed, such as a custom one without a definition, counts as plain.
  if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58))
    return Fmt::Date;
  if (id == 46) return Fmt::Duration;
  return Fmt::Plain;
}

}  // namespace detail

namespace {

// Builds the table that turns a cell's style index into a number format kind. The custom formats
// stand before the cell formats in the part, so custom_ is complete when the "xf" elements look
// into it.
class StylesXml : public Sax {
 public:
  std::vector<Fmt> xf;

 protected:
  void start(std::string_view name, const XML_Char** atts) override {
    if (name == "numFmt") {
      std::uint32_t id;
      const char* code = attr(atts, "formatCode");
      if (parse_u32(attr(atts, "numFmtId"), id) && code) custom_[id] = classify_code(code);
    } else if (name == "cellXfs") {
      // "xf" elements also occur in the list of named styles; cells index just the ones inside
      // cellXfs.
      in_xfs_ = true;
    } else if (name == "xf" && in_xfs_) {
      std::uint32_t id = 0;
      // A missing or malformed number leaves id at 0, which reads as plain. An entry is pushed in
      // any case, to keep the positions right.
      parse_u32(attr(atts, "numFmtId"), id);
      auto it = custom_.find(id);
      xf.push_back(it != custom_.end() ? it->second : classify_builtin(id));
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_xfs_ = false;
  }

 private:
  std::map<std::uint32_t, Fmt> custom_;
  bool in_xfs_ = false;
};

// Streams one worksheet's cells into the grid, stopping when the grid says so.
class WorksheetXml : public Sax {
 public:
  // Keeps references, so the grid, the strings and the styles have to outlive the pass; the
  // strings and styles must also be loaded before it starts.
  WorksheetXml(Grid& grid, const std::vector<std::string>& strings, const std::vector<Fmt>& xf, bool date1904)
      : grid_(grid), strings_(strings), xf_(xf), date1904_(date1904) {}

 protected:
  void start(std::string_view name, const XML_Char** atts) override {
    if (name == "dimension" && !in_data_) {
      // "A1:C10", or a single cell.
      if (const char* ref = attr(atts, "ref")) {
        std::string_view r(ref);
        auto colon = r.find(':');
        std::uint32_t row, col;
        // Only the last cell matters to the grid; of "A1:C10" it gets row 9 and column 2. A
        // reference that does not parse is ignored and the size is then counted from the cells.
        if (parse_ref(colon == std::string_view::npos ? r : r.substr(colon + 1), row, col)) grid_.dimensions(row, col);
      }
    } else if (name == "sheetData") {
      in_data_ = true;
    } else if (name == "row" && in_data_) {
      std::uint32_t r;
      // The row number is optional: a row without one follows the row before it.
      if (parse_u32(attr(atts, "r"), r) && r > 0) row_ = r - 1;
      else row_ = next_row_;
      next_row_ = row_ + 1;
      next_col_ = 0;
    } else if (name == "c" && in_data_) {
      in_cell_ = true;
      value_.clear();
      inline_.clear();
      std::uint32_t r, c;
      // A cell's own reference wins over the enclosing row's number. Without one the cell stands
      // right after the previous cell, which next_col_ keeps track of.
      if (const char* ref = attr(atts, "r"); ref && parse_ref(ref, r, c)) {
        cell_row_ = r;
        cell_col_ = c;
      } else {
        cell_row_ = row_;
        cell_col_ = next_col_;
      }
      next_col_ = cell_col_ + 1;
      const char* t = attr(atts, "t");
      type_ = t ? t : "n";
      std::uint32_t s = 0;
      // A missing style or an index past the table leaves the number plain.
      style_ = parse_u32(attr(atts, "s"), s) && s < xf_.size() ? xf_[s] : Fmt::Plain;
    } else if (in_cell_ && name == "v") {
      in_v_ = true;
    } else if (in_cell_ && name == "is") {
      in_is_ = true;
    } else if (in_is_ && name == "t") {
      in_t_ = true;
    } else if (in_is_ && name == "rPh") {
      in_ph_ = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "sheetData") {
      in_data_ = false;
      // Nothing after the cell data is used, so the rest of the part is not read.
      stop();
    } else if (name == "c" && in_cell_) {
      in_cell_ = false;
      // A cell outside the window only counts: its text is never made.
      bool outside = cell_row_ < grid_.start_row || cell_col_ >= grid_.max_cols ||
                     cell_row_ - grid_.start_row >= grid_.max_rows;
      // Outside the window the grid only needs to know whether there is a value, so `true` stands
      // in for it.
      Value v = outside ? (empty() ? Value{Empty{}} : Value{true}) : value();
      // The grid answers false once further cells cannot change the view.
      if (!grid_.put(cell_row_, cell_col_, v)) stop();
    } else if (name == "v") {
      in_v_ = false;
    } else if (name == "is") {
      in_is_ = false;
    } else if (name == "t") {
      in_t_ = false;
    } else if (name == "rPh") {
      in_ph_ = false;
    }
  }
  // Takes the text of "v", and that of "t" inside "is"; a formula's own text falls through and is
  // dropped. The size limit is the one used for shared strings.
  void text(std::string_view s) override {
    if (in_v_ && value_.size() < kCellChars * 4 + 4) value_.append(s);
    else if (in_is_ && in_t_ && !in_ph_ && inline_.size() < kCellChars * 4 + 4) inline_.append(s);
  }

 private:
  // Has to agree with value() on what counts as empty. Cells outside the window are judged here
  // and cells inside it there, so a difference would make the sheet's size depend on the window
  // asked for.
  bool empty() const {
    if (type_ == "inlineStr") return inline_.empty();
    // A formula whose result was never stored (the workbook was saved by a program that does
    // not calculate) has no value: the cell reads empty.
    if (value_.empty()) return true;
    if (type_ == "s") {
      std::uint32_t i;
      return !(parse_u32(value_.c_str(), i) && i < strings_.size() && !strings_[i].empty());
    }
    return false;
  }
  Value value() const {
    if (type_ == "inlineStr") return inline_.empty() ? Value{Empty{}} : Value{Text{inline_}};
    if (value_.empty()) return Empty{};
    if (type_ == "s") {
      std::uint32_t i;
      // "s" means that the value is an index into the shared strings. An index that is malformed
      // or out of range reads as an empty cell.
      if (parse_u32(value_.c_str(), i) && i < strings_.size())
        return strings_[i].empty() ? Value{Empty{}} : Value{Text{strings_[i]}};
      return Empty{};
    }
    if (type_ == "str") return Text{value_};
    if (type_ == "b") return value_ == "1" || value_ == "true";
    if (type_ == "e") return error_value(value_);
    // ISO dates are shown as they are written.
    if (type_ == "d") return Text{value_};
    auto d = parse_double(value_);
    // A number that does not parse is shown as its raw text instead of being lost.
    if (!d) return Text{value_};
    if (style_ == Fmt::Date) return Serial{*d, false, date1904_};
    if (style_ == Fmt::Duration) return Serial{*d, true, date1904_};
    return *d;
  }

  Grid& grid_;
  const std::vector<std::string>& strings_;
  const std::vector<Fmt>& xf_;
  bool date1904_;
  bool in_data_ = false, in_cell_ = false, in_v_ = false, in_is_ = false, in_t_ = false, in_ph_ = false;
  std::uint32_t row_ = 0, next_row_ = 0, next_col_ = 0, cell_row_ = 0, cell_col_ = 0;
  std::string type_, value_, inline_;
  Fmt style_ = Fmt::Plain;
};

}  // namespace

namespace detail {

// The name has to match exactly, and of equal names the first is taken. The index counts within
// the names as they were passed in, so a caller can use it on a list built alongside them.
Result<Choice> choose(std::vector<std::string> names, std::string_view label, const std::optional<std::string>& want) {
  Choice c;
  if (!want) {
    if (names.empty()) return fail(fmt::format("{} has no worksheets", label));
    c.names = std::move(names);
    return c;
  }
  auto it = std::find(names.begin(), names.end(), *want);
  if (it == names.end()) return fail(fmt::format("{} has no sheet named \"{}\"", label, *want));
  c.index = static_cast<std::size_t>(it - names.begin());
  c.names = std::move(names);
  return c;
}

}  // namespace detail

namespace {

// The sheet is settled first, so a wrong name fails before the strings and styles are read. The
// grid is taken by value because finish uses it up.
Result<SheetView> read_xlsx(zip_t* z, std::string_view label, const std::optional<std::string>& want, Grid grid) {
  WorkbookXml wb;
  if (auto r = wb.run_entry(z, "xl/workbook.xml"); !r) return fail(fmt::format("{} is not a readable spreadsheet: {}", label, r.error()));
  RelsXml rels;
  if (auto r = rels.run_entry(z, "xl/_rels/workbook.xml.rels"); !r)
    return fail(fmt::format("{} is not a readable spreadsheet: {}", label, r.error()));
  // Worksheets only: chart sheets, dialog sheets and macro sheets have other relation types.
  std::vector<std::string> names, parts;
  for (auto& s : wb.sheets) {
    auto it = rels.rels.find(s.rel_id);
    if (it == rels.rels.end()) continue;
    std::string_view type = it->second.type;
    // The type is a long URI that differs between the two variants of the format; its last segment
    // is the same in both.
    if (!type.ends_with("/worksheet")) continue;
    // names and parts grow together, so the chosen index fits both.
    names.push_back(s.name);
    parts.push_back(join_part("xl", it->second.target));
  }
  auto choice = TRY(choose(std::move(names), label, want));
  std::vector<std::string> strings;
  {
    SharedStringsXml ss;
    // Shared strings and styles are optional. Without the first, cells that refer to strings read
    // empty; without the second, dates show as plain numbers.
    if (ss.has_entry(z, "xl/sharedStrings.xml")) {
      if (auto r = ss.run_entry(z, "xl/sharedStrings.xml"); !r)
        return fail(fmt::format("{} is not a readable spreadsheet: {}", label, r.error()));
      strings = std::move(ss.strings);
    }
  }
  std::vector<Fmt> xf;
  {
    StylesXml st;
    if (st.has_entry(z, "xl/styles.xml")) {
      if (auto r = st.run_entry(z, "xl/styles.xml"); !r)
        return fail(fmt::format("{} is not a readable spreadsheet: {}", label, r.error()));
      xf = std::move(st.xf);
    }
  }
  WorksheetXml ws(grid, strings, xf, wb.date1904);
  if (auto r = ws.run_entry(z, parts[choice.index]); !r) return fail(fmt::format("{}: {}", label, r.error()));
  // Copied before the names are moved out on the next line.
  std::string chosen = choice.names[choice.index];
  return std::move(grid).finish(std::move(choice.names), std::move(chosen));
}

// ---------------------------------------------------------------------------------------
// xlsb: the same parts as xlsx, as binary records.

// One record is never near this big in a real workbook (a cell's text is at most 32,767
// characters); a larger declared size is a broken or forged part.
constexpr std::uint32_t kMaxBinRecord = 4u << 20;

// `data` points into the buffer of the BinRecords it came from and is valid only until the
// following call of next().
struct BinRecord {
  std::uint32_t type = 0;
  std::string_view data;
};

// The records of one zip entry, streamed through a buffer that holds at most one record
// beyond what was read.
class BinRecords {
 public:
  Result<void> open(zip_t* z, const std::string& name) {
    name_ = name;
    zip_int64_t index = zl().name_locate(z, name.c_str(), 0);
    if (index < 0) return fail(fmt::format("missing part {}", name));
    f_.reset(zl().fopen_index(z, static_cast<zip_uint64_t>(index), 0));
    if (!f_) return fail(fmt::format("cannot open part {}: {}", name, zip_text(z)));
    return {};
  }

  // The next record; none at the end of the part.
  Result<std::optional<BinRecord>> next() {
    // The part may end only here, between two records; running out of bytes later in the record is
    // an error.
    if (!TRY(fill(1))) return std::optional<BinRecord>();
    // Header bytes are counted from pos_, which itself moves only when the record is complete.
    // fill may shift the buffer and reset pos_, so no absolute position may be kept across a call.
    std::size_t at = 0;
    auto byte = [&]() -> Result<unsigned> {
      if (!TRY(fill(at + 1))) return fail(fmt::format("truncated record in part {}", name_));
      return static_cast<unsigned char>(buf_[pos_ + at++]);
    };
    unsigned b0 = TRY(byte());
    // The type takes one byte, or two when the high bit of the first is set, with seven bits from
    // each. The bytes E9 04 give 0x69 + (4 << 7) = 105 + 512 = 617.
    std::uint32_t type = b0 & 0x7F;
    if (b0 & 0x80) {
      unsigned b1 = TRY(byte());
      if (b1 & 0x80) return fail(fmt::format("bad record in part {}", name_));
      type |= (b1 & 0x7F) << 7;
    }
    std::uint32_t size = 0;
    // The size uses the same scheme with up to four bytes, lowest bits first: 90 03 gives 16 + (3
    // << 7) = 400. A fourth byte that asks for a fifth is refused.
    for (int i = 0;; ++i) {
      unsigned b = TRY(byte());
      size |= (b & 0x7Fu) << (7 * i);
      if (!(b & 0x80)) break;
      if (i == 3) return fail(fmt::format("bad record in part {}", name_));
    }
    // Checked before fill, so a huge declared size does not make the buffer grow to match.
    if (size > kMaxBinRecord) return fail(fmt::format("record too large in part {}", name_));
    if (!TRY(fill(at + size))) return fail(fmt::format("truncated record in part {}", name_));
    // The view is made after the last fill, since growing the buffer could move the bytes under
    // it.
    BinRecord r{type, std::string_view(buf_).substr(pos_ + at, size)};
    pos_ += at + size;
    return std::optional<BinRecord>(r);
  }

 private:
  // Whether `need` bytes past the read position are buffered, reading more as needed.
  Result<bool> fill(std::size_t need) {
    while (buf_.size() - pos_ < need) {
      if (eof_) return false;
      // Records already handed out are dropped before more is read. This keeps the buffer small,
      // and it is what ends the life of earlier views.
      if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      std::size_t old = buf_.size();
      buf_.resize(old + 64 * 1024);
      zip_int64_t n = zl().fread(f_.get(), buf_.data() + old, 64 * 1024);
      if (n < 0) return fail(fmt::format("cannot read part {}: {}", name_, file_text(f_.get())));
      // Cut back to what actually arrived; a read of nothing marks the end.
      buf_.resize(old + static_cast<std::size_t>(n));
      if (n == 0) eof_ = true;
    }
    return true;
  }

  std::string name_;
  ZipFile f_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// Little-endian whatever the machine's byte order. It does not check the range, so callers make
// sure that four bytes are there.
std::uint32_t le32(std::string_view d, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3])) << 24);
}

// A wide string (32-bit count, UTF-16LE) at `at`; `at` moves past it. A count of
// 0xFFFFFFFF is the null string.
Result<std::string> wide_string(std::string_view d, std::size_t& at) {
  if (at + 4 > d.size()) return fail("truncated string");
  std::uint32_t cch = le32(d, at);
  at += 4;
  if (cch == 0xFFFFFFFF) return std::string();
  // Compared by dividing the bytes left, so a huge count cannot overflow a multiplication.
  if (cch > (d.size() - at) / 2) return fail("truncated string");
  std::string out;
  append_utf16(out, d.substr(at, std::size_t(cch) * 2));
  at += std::size_t(cch) * 2;
  return out;
}

// Runs `each` over the records of one part. It answers true to go on, false to end early without
// an error, and a failure is passed to the caller. A record's data must not be kept beyond the
// call.
Result<void> bin_part(zip_t* z, const std::string& name, const std::function<Result<bool>(const BinRecord&)>& each) {
  BinRecords records;
  TRY_VOID(records.open(z, name));
  for (;;) {
    auto r = TRY(records.next());
    if (!r) return {};
    if (!TRY(each(*r))) return {};
  }
}

// Record types the reader acts on. Other records are stepped over by their size, apart from the
// cell types, which are matched by number further down.
constexpr std::uint32_t kBrtRowHdr = 0, kBrtSstItem = 19, kBrtFmt = 44, kBrtXf = 47, kBrtWsDim = 148,
                        kBrtEndSheetData = 146, kBrtWbProp = 153, kBrtBundleSh = 156, kBrtBeginCellXfs = 617,
                        kBrtEndCellXfs = 618, kBrtCellRString = 62;

Result<SheetView> read_xlsb(zip_t* z, std::string_view label, const std::optional<std::string>& want, Grid grid) {
  auto unreadable = [&](const std::string& why) { return fmt::format("{} is not a readable spreadsheet: {}", label, why); };
  bool date1904 = false;
  std::vector<XlsxSheet> sheets;
  auto wb = bin_part(z, "xl/workbook.bin", [&](const BinRecord& r) -> Result<bool> {
    if (r.type == kBrtWbProp && r.data.size() >= 4) date1904 = le32(r.data, 0) & 1;
    if (r.type == kBrtBundleSh) {
      // The relationship id comes first and then the name, after eight bytes that are not used
      // here.
      std::size_t at = 8;
      if (r.data.size() < at) return fail("bad sheet record");
      std::string rel = TRY(wide_string(r.data, at));
      std::string name = TRY(wide_string(r.data, at));
      sheets.push_back({std::move(name), std::move(rel)});
    }
    return true;
  });
  if (!wb) return fail(unreadable(wb.error()));
  // Even in this binary format the relationships are an XML part.
  RelsXml rels;
  if (auto r = rels.run_entry(z, "xl/_rels/workbook.bin.rels"); !r) return fail(unreadable(r.error()));
  std::vector<std::string> names, parts;
  for (auto& s : sheets) {
    auto it = rels.rels.find(s.rel_id);
    if (it == rels.rels.end() || !std::string_view(it->second.type).ends_with("/worksheet")) continue;
    names.push_back(s.name);
    parts.push_back(join_part("xl", it->second.target));
  }
  auto choice = TRY(choose(std::move(names), label, want));

  std::vector<std::string> strings;
  if (zl().name_locate(z, "xl/sharedStrings.bin", 0) >= 0) {
    auto ss = bin_part(z, "xl/sharedStrings.bin", [&](const BinRecord& r) -> Result<bool> {
      if (r.type == kBrtSstItem) {
        std::size_t at = 1;
        // Empty strings are kept too, since cells refer to these by position.
        strings.push_back(capped(TRY(wide_string(r.data, at))));
      }
      return true;
    });
    if (!ss) return fail(unreadable(ss.error()));
  }
  std::vector<Fmt> xf;
  if (zl().name_locate(z, "xl/styles.bin", 0) >= 0) {
    std::map<std::uint32_t, Fmt> custom;
    bool in_xfs = false;
    auto st = bin_part(z, "xl/styles.bin", [&](const BinRecord& r) -> Result<bool> {
      if (r.type == kBrtFmt && r.data.size() >= 2) {
        std::size_t at = 2;
        // The format's number takes two bytes and its code follows as a wide string.
        std::uint32_t id = static_cast<unsigned char>(r.data[0]) | (static_cast<unsigned char>(r.data[1]) << 8);
        custom[id] = classify_code(TRY(wide_string(r.data, at)));
      } else if (r.type == kBrtBeginCellXfs) {
        in_xfs = true;
      } else if (r.type == kBrtEndCellXfs) {
        in_xfs = false;
      } else if (r.type == kBrtXf && in_xfs && r.data.size() >= 4) {
        std::uint32_t id = static_cast<unsigned char>(r.data[2]) | (static_cast<unsigned char>(r.data[3]) << 8);
        auto it = custom.find(id);
        xf.push_back(it != custom.end() ? it->second : classify_builtin(id));
      }
      return true;
    });
    if (!st) return fail(unreadable(st.error()));
  }

  std::uint32_t row = 0;
  // Gives a number its meaning through the cell's style; an index past the table means a plain
  // number.
  auto number = [&](double v, std::uint32_t style) -> Value {
    Fmt f = style < xf.size() ? xf[style] : Fmt::Plain;
    if (f == Fmt::Date) return Serial{v, false, date1904};
    if (f == Fmt::Duration) return Serial{v, true, date1904};
    return v;
  };
  auto sheet = bin_part(z, parts[choice.index], [&](const BinRecord& r) -> Result<bool> {
    const auto& d = r.data;
    if (r.type == kBrtWsDim) {
      // The record holds first row, last row, first column and last column, four bytes each; the
      // grid wants the two last ones.
      if (d.size() >= 16) grid.dimensions(le32(d, 4), le32(d, 12));
      return true;
    }
    if (r.type == kBrtRowHdr) {
      // Cell records carry only their column, so the row stays in force until the next row record.
      if (d.size() >= 4) row = le32(d, 0);
      return true;
    }
    if (r.type == kBrtEndSheetData) return false;
    bool cell = (r.type >= 2 && r.type <= 11) || r.type == kBrtCellRString;
    if (!cell || d.size() < 8) return true;
    // The style index is the low 24 bits; the byte above them holds something else and is masked
    // off.
    std::uint32_t col = le32(d, 0), style = le32(d, 4) & 0xFFFFFF;
    bool outside = row < grid.start_row || col >= grid.max_cols || row - grid.start_row >= grid.max_rows;
    // A record too short for its value leaves this Empty, which the grid ignores.
    Value v = Empty{};
    std::size_t at = 8;
    switch (r.type) {
      case 2:
        if (d.size() >= 12) v = number(rk_value(le32(d, 8)), style);
        break;
      // Types 8 to 11 are formula results and share the layout of the constants they are paired
      // with. The formula that follows the value is not read.
      case 3:
      case 11:
        if (d.size() >= 9) v = biff_error(static_cast<unsigned char>(d[8]));
        break;
      case 4:
      case 10:
        if (d.size() >= 9) v = d[8] != 0;
        break;
      case 5:
      case 9:
        if (d.size() >= 16) {
          double x;
          // The eight bytes are joined as an integer first and then copied bit for bit into the
          // double.
          std::uint64_t bits = le32(d, 8) | (static_cast<std::uint64_t>(le32(d, 12)) << 32);
          std::memcpy(&x, &bits, sizeof x);
          v = number(x, style);
        }
        break;
      case 6:
      case 8:
        if (outside) {
          v = true;  // counted only: its text is never made
        } else {
          std::string text = TRY(wide_string(d, at));
          if (!text.empty()) v = Text{capped(text)};
        }
        break;
      case kBrtCellRString:
        at = 9;  // a flags byte before the text
        if (outside) {
          v = true;
        } else if (d.size() >= at) {
          std::string text = TRY(wide_string(d, at));
          if (!text.empty()) v = Text{capped(text)};
        }
        break;
      case 7:
        if (d.size() >= 12) {
          std::uint32_t i = le32(d, 8);
          // As in xlsx, an index without a string behind it reads as an empty cell.
          if (i < strings.size() && !strings[i].empty()) v = Text{strings[i]};
        }
        break;
    }
    return grid.put(row, col, v);
  });
  if (!sheet) return fail(fmt::format("{}: {}", label, sheet.error()));
  std::string chosen = choice.names[choice.index];
  return std::move(grid).finish(std::move(choice.names), std::move(chosen));
}

// ---------------------------------------------------------------------------------------
// ods.

// An ods date value ("2024-03-09" or "2024-03-09T14:05:00.000") as the other formats show a
// date cell: the time after a blank, without fractions of a second.
std::string ods_date_text(std::string_view d) {
  std::string out(d);
  if (auto t = out.find('T'); t != std::string::npos) {
    out[t] = ' ';
    // The fraction is cut, not rounded: 14:05:00.999 becomes 14:05:00.
    if (auto dot = out.find('.', t); dot != std::string::npos) out.erase(dot);
  }
  return out;
}

// content.xml read for one table, whose cells are offered to the grid; or, without a grid, read
// through for the names of all tables and the last row and column holding a value of each.
class OdsTable : public Sax {
 public:
  // A null grid selects the scan, in which `index` has no effect.
  OdsTable(Grid* grid, std::size_t index) : grid_(grid), want_(index) {}

  std::vector<std::string> names;
  // By table, as `names`. A table inside another one counts toward the outer one here, as it
  // does when the outer one is read, and has no extent of its own.
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> last_cells;

 protected:
  void start(std::string_view name, const XML_Char** atts) override {
    // A nested table gets its own place in names and last_cells too, which keeps the two lists in
    // step, but goes on below as a plain element of the outer table. Only an outer table sets
    // table_ and restarts the rows.
    if (!grid_ && name == "table") {
      const char* n = attr(atts, "name");
      names.emplace_back(n ? n : "");
      last_cells.emplace_back();
      if (depth_ == 0) {
        table_ = names.size() - 1;
        depth_ = 1;
        row_ = 0;
        return;
      }
    } else if (name == "table" && depth_ == 0) {
      // Tables are counted here as the scan lists them. Inside a table that is skipped depth_
      // stays 0, so the tables nested in it are met and counted as well, and want_ means the same
      // table in both passes.
      if (table_++ == want_) depth_ = 1;
      return;
    }
    if (depth_ == 0) return;
    // Counts the open elements from the table down. Each one passed here is matched in end(), so
    // the table's own end is where depth_ returns to 0, whatever is nested in it.
    ++depth_;
    if (name == "table-row") {
      rows_ = 1;
      // Without the attribute the row stands for itself once; a count of 0 is treated the same
      // way.
      parse_u32(attr(atts, "number-rows-repeated"), rows_);
      if (rows_ == 0) rows_ = 1;
      col_ = 0;
      row_cells_.clear();
    } else if (name == "table-cell" || name == "covered-table-cell") {
      cell_ = true;
      reps_ = 1;
      parse_u32(attr(atts, "number-columns-repeated"), reps_);
      if (reps_ == 0) reps_ = 1;
      text_.clear();
      paragraphs_ = 0;
      // The value comes from the typed attributes where there are any. The text of the paragraphs
      // is used in end() only if this is still Empty, so a number is shown from its stored value
      // and not as the document formats it.
      value_ = Empty{};
      std::string type = attr(atts, "value-type") ? attr(atts, "value-type") : "";
      if (type == "float" || type == "percentage" || type == "currency") {
        if (auto d = parse_double(attr(atts, "value") ? attr(atts, "value") : "")) value_ = *d;
      } else if (type == "boolean") {
        const char* b = attr(atts, "boolean-value");
        value_ = b && std::string_view(b) == "true";
      } else if (type == "date") {
        if (const char* d = attr(atts, "date-value")) value_ = Text{ods_date_text(d)};
      } else if (type == "time") {
        if (const char* d = attr(atts, "time-value")) value_ = Text{d};
      }
    } else if (cell_ && name == "p") {
      // From the second paragraph on, a line break goes between them.
      if (paragraphs_++ > 0) append("\n");
      in_p_ = true;
    } else if (in_p_ && name == "s") {
      std::uint32_t n = 1;
      parse_u32(attr(atts, "c"), n);
      // This element stands for a run of blanks and gives their number; the limit keeps a large
      // count from making a huge string.
      append(std::string(std::min<std::uint32_t>(n, 1024), ' '));
    } else if (in_p_ && name == "tab") {
      append("\t");
    } else if (in_p_ && name == "line-break") {
      append("\n");
    }
  }
  void end(std::string_view name) override {
    // Also catches events that still arrive after the chosen table has ended.
    if (depth_ == 0) return;
    if (--depth_ == 0) {
      if (grid_) stop();  // the chosen table is done
      return;
    }
    if (name == "p") {
      in_p_ = false;
    } else if (name == "table-cell" || name == "covered-table-cell") {
      cell_ = false;
      Value v = value_;
      if (std::holds_alternative<Empty>(v) && !text_.empty()) v = Text{text_};
      // Empty cells are not stored. The column counter moves past them all the same, so the cells
      // after them keep their places.
      if (!std::holds_alternative<Empty>(v)) row_cells_.push_back({col_, reps_, std::move(v)});
      // Added in 64 bits and held at the maximum, so large repeat counts cannot wrap around.
      std::uint64_t next = std::uint64_t{col_} + reps_;
      col_ = next > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(next);
    } else if (name == "table-row") {
      // The row goes out before row_ moves on, because emit_row reads its position from there.
      emit_row();
      std::uint64_t next = std::uint64_t{row_} + rows_;
      row_ = next > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(next);
    }
  }
  void text(std::string_view s) override {
    if (in_p_) append(s);
  }

 private:
  struct Cell {
    std::uint32_t col, reps;
    Value value;
  };
  void append(std::string_view s) {
    if (text_.size() < kCellChars * 4 + 4) text_.append(s);
  }
  // A repeated row or cell is offered where the window can keep it, and once more at its
  // last repetition, so that the sheet's size still counts all of it.
  void emit_row() {
    // A run of blank rows costs nothing however long it is; end() still counts it in row_.
    if (row_cells_.empty()) return;
    std::uint64_t first = row_, last = std::min<std::uint64_t>(std::uint64_t{row_} + rows_ - 1, 0xFFFFFFFFull);
    if (!grid_) {
      // The scan keeps just the extent: the furthest row and column that hold a value, with
      // repetitions included.
      auto& extent = last_cells[table_];
      std::uint32_t lc = extent ? extent->second : 0;
      for (const auto& c : row_cells_)
        lc = std::max(lc, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c.col} + c.reps - 1, 0xFFFFFFFFull)));
      extent = {std::max(static_cast<std::uint32_t>(last), extent ? extent->first : 0u), lc};
      return;
    }
    Grid& grid = *grid_;
    // Rows 10 to 1009 with a window of rows 0 to 49 are offered as 10 to 49 and then once as 1009.
    // That is enough for the grid to count 1010 rows without 960 needless calls.
    std::uint64_t from = std::max<std::uint64_t>(first, grid.start_row);
    std::uint64_t to = std::min<std::uint64_t>(last + 1, std::uint64_t{grid.start_row} + grid.max_rows);
    for (std::uint64_t r = from; r < to; ++r)
      if (!emit_cells(static_cast<std::uint32_t>(r))) return stop();
    if (to <= last && !emit_cells(static_cast<std::uint32_t>(last))) return stop();
  }
  bool emit_cells(std::uint32_t r) {
    Grid& grid = *grid_;
    for (auto& c : row_cells_) {
      std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{c.col} + c.reps - 1, 0xFFFFFFFFull);
      // The same idea across: a cell at column 2 repeated 16382 times in a window of 500 columns
      // is offered for 2 to 499 and once for 16383.
      std::uint64_t to = std::min<std::uint64_t>(last + 1, grid.max_cols);
      std::uint64_t col = c.col;
      for (; col < to; ++col)
        if (!grid.put(r, static_cast<std::uint32_t>(col), c.value)) return false;
      if (col <= last && !grid.put(r, static_cast<std::uint32_t>(last), c.value)) return false;
    }
    return true;
  }

  Grid* grid_;
  std::size_t want_;
  // During the scan this is the place in names of the outer table being read; otherwise it counts
  // the tables met so far.
  std::size_t table_ = 0;
  int depth_ = 0;
  std::uint32_t row_ = 0, rows_ = 1, col_ = 0, reps_ = 1;
  bool cell_ = false, in_p_ = false;
  int paragraphs_ = 0;
  std::string text_;
  Value value_;
  std::vector<Cell> row_cells_;
};

// Reads content.xml to its end, for the names and the extents. A table without any value has no
// last cell.
Result<std::vector<OdsSheet>> scan_ods(zip_t* z) {
  OdsTable scan(nullptr, 0);
  if (auto r = scan.run_entry(z, "content.xml"); !r) return fail(r.error());
  std::vector<OdsSheet> sheets;
  for (std::size_t i = 0; i < scan.names.size(); ++i) sheets.push_back({std::move(scan.names[i]), scan.last_cells[i]});
  return sheets;
}

Result<SheetView> read_ods(zip_t* z, std::string_view label, const std::optional<std::string>& want, Grid grid) {
  // The part is read twice: this scan finds names and sizes, and the second pass fills the window.
  auto sheets = scan_ods(z);
  if (!sheets) return fail(fmt::format("{} is not a readable spreadsheet: {}", label, sheets.error()));
  std::vector<std::string> names;
  for (const auto& sheet : *sheets) names.push_back(sheet.name);
  auto choice = TRY(choose(std::move(names), label, want));
  // Known before the cells are offered, the table's size lets the grid end the reading as soon
  // as its window is full.
  if (const auto& last = (*sheets)[choice.index].last_cell) grid.dimensions(last->first, last->second);
  OdsTable table(&grid, choice.index);
  if (auto r = table.run_entry(z, "content.xml"); !r) return fail(fmt::format("{}: {}", label, r.error()));
  std::string chosen = choice.names[choice.index];
  return std::move(grid).finish(std::move(choice.names), std::move(chosen));
}

// Tests for the mark of a first entry, so an archive without entries does not count as a zip here.
bool is_zip(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4); }

}  // namespace

std::string too_large(std::string_view label, std::uint64_t size) {
  return fmt::format("{} is too large to preview ({} MB > {} MB) \u2014 open it in its app", label, size / 1048576,
                     kFileCap / 1048576);
}

// Answers the refusal text, or nothing when the archive is within the limits. The sizes in the
// headers are only declarations, so after a quick look at them the entries are unpacked and
// counted, and the output is thrown away. One unreadable entry refuses the whole archive, even if
// no reader would use it.
std::optional<std::string> guard_archive(std::string_view label, std::string_view bytes) {
  auto bad_zip = [&](const std::string& why) { return fmt::format("{}: not a valid zip container: {}", label, why); };
  std::string refused = fmt::format("{}: too large to preview once unpacked", label);
  auto opened = open_zip(bytes);
  if (!opened) return bad_zip(opened.error());
  zip_t* z = opened->get();
  zip_int64_t count = zl().get_num_entries(z, 0);
  std::uint64_t total = 0;
  std::vector<char> buf(8192);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zl().stat_init(&st);
    if (zl().stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) return bad_zip(zip_text(z));
    ZipFile f(zl().fopen_index(z, static_cast<zip_uint64_t>(i), 0));
    if (!f) return bad_zip(zip_text(z));
    // A size that libzip does not know counts as 0; the counting below decides then.
    std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    std::uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    if (declared > kEntryCap) return refused;
    // The ratio matters only above a minimum size, since small repetitive parts shrink a lot quite
    // normally. A packed size of 0 is taken as 1 to avoid dividing by zero.
    if (declared > kRatioFloor && declared / (packed == 0 ? 1 : packed) > kRatioCap) return refused;
    std::uint64_t got = 0;
    while (got <= kEntryCap) {
      // Allows one byte more than the cap: getting that byte proves the entry too large, without
      // unpacking the rest.
      std::uint64_t room = kEntryCap + 1 - got;
      zip_int64_t n = zl().fread(f.get(), buf.data(), std::min<std::uint64_t>(buf.size(), room));
      if (n < 0) {
        // libzip checks the header's size and reports more data as an error: that is an
        // understated entry, refused like any other too-large one.
        zip_error_t* e = zl().file_get_error(f.get());
        if (zl().error_code_zip(e) == ZIP_ER_INCONS && got >= declared) return refused;
        return bad_zip(file_text(f.get()));
      }
      if (n == 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    if (got > kEntryCap) return refused;
    total += got;
    // Tested after each entry, so the work stays below the archive cap plus one entry.
    if (total > kArchiveCap) return refused;
  }
  return std::nullopt;
}

// Forces a request into workable limits and returns rows first, then columns. Columns stay within
// 1 to 500 and rows within 1 to 50000, with at most 2000000 cells in all: 500 columns allow 4000
// rows, 20 columns the full 50000.
std::pair<std::uint32_t, std::uint32_t> window(std::uint32_t max_rows, std::uint32_t max_cols) {
  // Settled before the rows because it divides the cell limit, so it must not be 0.
  std::uint32_t cols = max_cols == 0 ? 1 : std::min<std::uint32_t>(max_cols, 500);
  std::uint32_t rows = max_rows == 0 ? 1 : std::min({max_rows, 2000000u / cols, 50000u});
  return {rows, cols};
}

Result<std::vector<OdsSheet>> ods_sheets(std::string_view bytes) {
  auto z = open_zip(bytes);
  if (!z) return fail(z.error());
  return scan_ods(z->get());
}

Result<SheetView> parse_bytes(std::string_view bytes, std::string_view label, const std::optional<std::string>& sheet,
                              std::uint32_t start_row, std::uint32_t max_rows, std::uint32_t max_cols) {
  // The limits are applied here, so they hold for direct callers as well as for parse_sheet.
  auto [rows, cols] = window(max_rows, max_cols);
  Grid grid(start_row, rows, cols);
  // The signature of the compound file that holds the older binary workbooks; these do not go
  // through the zip code.
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
    return read_xls(bytes, label, sheet, std::move(grid));
  if (!is_zip(bytes)) return fail(fmt::format("{} is not a readable spreadsheet: unknown file format", label));
  // The archive refers to `bytes` and closes on return; each reader finishes its view before that.
  auto z = open_zip(bytes);
  if (!z) return fail(fmt::format("{} is not a readable spreadsheet: {}", label, z.error()));
  auto has = [&](const char* name) { return zl().name_locate(z->get(), name, 0) >= 0; };
  // The main part tells the formats apart. The grid is moved into whichever reader is chosen, and
  // the others are never started.
  if (has("xl/workbook.xml")) return read_xlsx(z->get(), label, sheet, std::move(grid));
  if (has("xl/workbook.bin")) return read_xlsb(z->get(), label, sheet, std::move(grid));
  if (has("content.xml")) return read_ods(z->get(), label, sheet, std::move(grid));
  return fail(fmt::format("{} is not a readable spreadsheet: no workbook inside the archive", label));
}

Result<SheetView> parse_sheet(const std::string& path, std::string_view label, const std::optional<std::string>& sheet,
                              std::uint32_t start_row, std::uint32_t max_rows, std::uint32_t max_cols) {
  struct stat st;
  // Follows links, and turns away folders and pipes; opening a pipe could block.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(fmt::format("cannot read {}", label));
  auto size = static_cast<std::uint64_t>(st.st_size);
  // Refused before any memory is set aside for the content.
  if (size > kFileCap) return fail(too_large(label, size));
  auto unreadable = [&](int code) { return fail(fmt::format("cannot read {}: {}", label, fsops::FsError::os(code).text)); };
  std::string bytes;
  {
    fsops::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return unreadable(errno);
    // Read what is there now, within the cap, even if the file changed since the check.
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    // A read may return less than asked for or be interrupted by a signal, so it repeats until the
    // size seen earlier is reached or the file ends.
    while (got < bytes.size()) {
      ssize_t n = ::read(in.get(), bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return unreadable(errno);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // A file that has shrunk meanwhile leaves fewer bytes; the unused tail must not reach the
    // parser as zeros.
    bytes.resize(got);
  }
  // Comes before the parsing because parse_bytes does not measure the archive itself.
  if (is_zip(bytes))
    if (auto refused = guard_archive(label, bytes)) return fail(*refused);
  return parse_bytes(bytes, label, sheet, start_row, max_rows, max_cols);
}

}  // namespace kivo::sheet

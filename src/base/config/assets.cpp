#include "base/config/assets.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "base/config/config.hpp"
#include "platform/diag.hpp"

namespace kivo::embedded {

namespace {

constexpr std::string_view kIndex = "index.html";

std::string with_leading_slash(std::string_view key) {
  if (key.starts_with('/')) return std::string(key);
  std::string out;
  out.reserve(key.size() + 1);
  out += '/';
  out += key;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes to raw bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// Replaces every maximal ill-formed subsequence with U+FFFD, as lossy UTF-8 decoders do.
std::string utf8_lossy(std::string_view in) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) extra = 1;
    else if (b == 0xE0) extra = 2, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) extra = 2;
    else if (b == 0xED) extra = 2, hi = 0x9F;
    else if (b == 0xF0) extra = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) extra = 3;
    else if (b == 0xF4) extra = 3, hi = 0x8F;
    if (extra == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= in.size()) { ok = false; break; }
      auto c = static_cast<unsigned char>(in[j]);
      unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (c < l || c > h) { ok = false; break; }
    }
    if (ok) out.append(in.substr(i, j - i));
    else out += kReplacement;  // resume at the byte that broke the sequence
    i = j;
  }
  return out;
}

bool ascii_iequal_prefix(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view upper) {
  if (bytes.size() < at + upper.size()) return false;
  for (std::size_t k = 0; k < upper.size(); ++k) {
    auto c = bytes[at + k];
    if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
    if (c != static_cast<std::uint8_t>(upper[k])) return false;
  }
  return true;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// An HTML document: optional leading white space, then one of the tags that only HTML
// opens with, followed by a blank or ">".
bool looks_like_html(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  std::size_t at = 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' ||
                               bytes[at] == '\r' || bytes[at] == '\f'))
    ++at;
  for (auto tag : kTags) {
    if (!ascii_iequal_prefix(bytes, at, tag)) continue;
    if (tag == "<!--") return true;
    std::size_t end = at + tag.size();
    if (end < bytes.size() && (bytes[end] == ' ' || bytes[end] == '>')) return true;
  }
  return false;
}

struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;
// Binary formats the interface ships or may ship, by their leading bytes.
constexpr std::array<Signature, 19> kSignatures = {{
    {0, "wOFF"sv, "application/font-woff"},
    {0, "wOF2"sv, "application/font-woff"},
    {0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
    {0, "OTTO"sv, "application/font-sfnt"},
    {0, "\x00" "asm"sv, "application/wasm"},
    {0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    {0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    {0, "GIF87a"sv, "image/gif"},
    {0, "GIF89a"sv, "image/gif"},
    {0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    {0, "%PDF-"sv, "application/pdf"},
    {0, "PK\x03\x04"sv, "application/zip"},
    {0, "\x1F\x8B"sv, "application/gzip"},
    {0, "OggS"sv, "audio/ogg"},
    {0, "fLaC"sv, "audio/x-flac"},
    {0, "ID3"sv, "audio/mpeg"},
    {0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    {0, "\x00\x00\x00\x0C" "jP  "sv, "image/jp2"},
    {0, "8BPS"sv, "image/vnd.adobe.photoshop"},
}};

// Hands the whole pages of `bytes` back to the kernel. Each entry is decompressed into a copy
// of its own, so once read, the compressed pages are of no more use to the process; kept
// mapped, every page a window's first screen reads (and its neighbours, which the kernel maps
// with it) would count in the process's resident memory for as long as it runs, about 1.7 MB
// of the 8 MB blob. Dropped, they stay in the file's page cache, and a later read maps them
// again; a read on another thread at the same moment only maps its pages once more.
void release_pages(std::span<const std::uint8_t> bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + bytes.size()) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

shell::SchemeResponse not_found(std::string_view path, const std::string& allow_origin) {
  shell::SchemeResponse r;
  r.status = 500;
  r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", allow_origin}};
  std::string text = fmt::format("asset not found: {}", path);
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace

// ----------------------------------------------------------------------------------------
// Table

const PackedEntry* Table::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const PackedEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<Bytes> Table::get(std::string_view key) const {
  std::string full = with_leading_slash(key);
  const PackedEntry* e = find(full);
  if (!e) return std::nullopt;
  if (e->offset > blob_.size() || e->size > blob_.size() - e->offset) {
    diag::warn("embedded asset {} lies outside the blob", full);
    return std::nullopt;
  }
  Bytes out(e->raw_size);
  std::size_t decoded = out.size();
  auto result = BrotliDecoderDecompress(e->size, blob_.data() + e->offset, &decoded, out.data());
  // The whole blob rather than this entry's pages: the kernel maps the pages around each one
  // read, which belong to other entries.
  if (release_read_pages_) release_pages(blob_);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != e->raw_size) {
    diag::warn("embedded asset {} does not decompress", full);
    return std::nullopt;
  }
  return out;
}

void Table::iterate(
    const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) const {
  for (const auto& e : entries_) {
    if (e.offset > blob_.size() || e.size > blob_.size() - e.offset) continue;
    fn(e.key, blob_.subspan(e.offset, e.size));
  }
}

const Table& table() {
  static const Table t(packed_entries(), packed_blob(), /*release_read_pages=*/true);
  return t;
}

std::optional<Bytes> get(std::string_view key) { return table().get(key); }

void iterate(const std::function<void(std::string_view, std::span<const std::uint8_t>)>& fn) {
  table().iterate(fn);
}

// ----------------------------------------------------------------------------------------
// Serving

std::string request_path(std::string_view uri) {
  if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
  constexpr std::string_view origin = shell::kAppOrigin;
  if (uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/'))
    uri.remove_prefix(origin.size());
  if (uri.ends_with('/')) uri.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(uri));
  if (path.empty()) return std::string(kIndex);
  return path.substr(1);
}

std::optional<std::string_view> sniff(std::span<const std::uint8_t> bytes) {
  for (const auto& s : kSignatures)
    if (starts_with(bytes, s.offset, s.magic)) return s.type;
  if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) return "image/webp";
  if (starts_with(bytes, 4, "ftyp")) {
    if (starts_with(bytes, 8, "avif") || starts_with(bytes, 8, "avis")) return "image/avif";
    return "video/mp4";
  }
  if (looks_like_html(bytes)) return "text/html";
  return std::nullopt;
}

std::string_view type_by_extension(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  std::string_view ext = path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"html", "text/html"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"csv", "text/csv"},
      {"txt", "text/plain"},
      {"svg", "image/svg+xml"},
      {"ico", "image/vnd.microsoft.icon"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"bin", "application/octet-stream"},
  }};
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "text/html";
}

std::string_view content_type(std::span<const std::uint8_t> bytes, std::string_view served_key,
                              std::string_view requested_path) {
  if (served_key.ends_with(".svg")) return type_by_extension(served_key);
  if (auto t = sniff(bytes); t && *t != "text/plain") return *t;
  return type_by_extension(requested_path);
}

shell::SchemeResponse serve_from(const Lookup& lookup, const std::string& uri, const std::string& origin) {
  // The shell always knows the asking page; a request without one can only be ours.
  const std::string allow_origin = origin.empty() ? std::string(shell::kAppOrigin) : origin;
  const std::string path = request_path(uri);

  const std::string candidates[] = {path, path + ".html", path + "/index.html", std::string(kIndex)};
  for (const auto& key : candidates) {
    auto bytes = lookup(key);
    if (!bytes) continue;
    shell::SchemeResponse r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", std::string(content_type(*bytes, key, path)));
    r.headers.emplace_back("Access-Control-Allow-Origin", allow_origin);
    if (key.ends_with(".html")) r.headers.emplace_back("Content-Security-Policy", config::csp_header());
    r.body = std::move(*bytes);
    return r;
  }
  return not_found(path, allow_origin);
}

shell::SchemeResponse serve(const std::string& uri, const std::string& origin) {
  return serve_from([](std::string_view key) { return get(key); }, uri, origin);
}

}  // namespace kivo::embedded

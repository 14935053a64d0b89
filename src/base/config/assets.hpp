#pragma once
// The web interface embedded in the executable: every file of ui/dist as one Brotli stream
// under its URL path ("/index.html", "/assets/..."), and the server that answers the app
// windows' requests from it. Entries stay compressed; each request decompresses its own copy.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace kivo::embedded {

using Bytes = shell::Bytes;

// One entry of a packed table: `size` compressed bytes at `offset` of the blob, which
// decompress to `raw_size` bytes. Entries are sorted by key (bytewise).
struct PackedEntry {
  std::string_view key;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t raw_size;
};

// The table linked into the executable, generated at build time by tools/assetpack.
std::span<const PackedEntry> packed_entries();
std::span<const std::uint8_t> packed_blob();

// Read access to a packed table (the linked one, or one read back from files).
class Table {
 public:
  // With `release_read_pages`, the blob is read-only memory mapped from a file (the linked
  // table's lies in the executable): after each read its whole pages are handed back to the
  // kernel, which maps them again from the file when a later read needs them.
  Table(std::span<const PackedEntry> entries, std::span<const std::uint8_t> blob, bool release_read_pages = false)
      : entries_(entries), blob_(blob), release_read_pages_(release_read_pages) {}
  // The decompressed bytes of `key` (a leading "/" is added when missing), a fresh copy
  // each call; nothing when the key is absent or its entry does not decompress.
  std::optional<Bytes> get(std::string_view key) const;
  // Every key with its compressed bytes, in key order.
  void iterate(const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>& fn) const;
  std::size_t size() const { return entries_.size(); }

 private:
  const PackedEntry* find(std::string_view key) const;
  std::span<const PackedEntry> entries_;
  std::span<const std::uint8_t> blob_;
  bool release_read_pages_ = false;
};

// The linked table.
const Table& table();
std::optional<Bytes> get(std::string_view key);
void iterate(const std::function<void(std::string_view key, std::span<const std::uint8_t> compressed)>& fn);

// Looks up one key (without leading "/", as the server asks) in some table.
using Lookup = std::function<std::optional<Bytes>(std::string_view key)>;

// Answers one request of an app window: `uri` is the request URI (with or without the app
// origin in front), `origin` the asking page's origin.
shell::SchemeResponse serve(const std::string& uri, const std::string& origin);
// The same over any table (tests serve from a fixture).
shell::SchemeResponse serve_from(const Lookup& lookup, const std::string& uri, const std::string& origin);

// The path a request URI asks for: query, fragment and app origin dropped, one trailing "/"
// dropped, percent-decoded (bad UTF-8 becomes U+FFFD), then "index.html" when empty or the
// leading "/" removed.
std::string request_path(std::string_view uri);

// The type a file's leading bytes announce, nothing when none is recognised.
std::optional<std::string_view> sniff(std::span<const std::uint8_t> bytes);
// The type by the extension of `path` (the text after its last "."), "text/html" otherwise.
std::string_view type_by_extension(std::string_view path);
// The served type: a served key ending in ".svg" by extension, else the signature, else the
// extension of the requested path. The ".svg" test looks at the file actually answered, so a
// missing "x.svg" answered with the page is typed by the page's bytes.
std::string_view content_type(std::span<const std::uint8_t> bytes, std::string_view served_key,
                              std::string_view requested_path);

}  // namespace kivo::embedded

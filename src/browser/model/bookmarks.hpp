#pragma once
// The user's bookmarks: a tree of two fixed folders (the Bookmarks bar and Other bookmarks)
// holding folders and bookmarks as deep as its file can be read back, its file form, the
// rules every stored title and address follows, bookmark HTML files read and written, and
// the merge of bookmarks brought from elsewhere. Plain computations and file reads; no GTK, no locks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/expected.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::bookmarks {

inline constexpr std::size_t kMaxNodes = 100'000;
inline constexpr std::size_t kMaxTitle = 1024;
inline constexpr std::size_t kMaxUrl = 8192;
inline constexpr std::uint64_t kMaxFile = 64ull << 20;

// How many folders, the root one counted, may hold a node. The file's reader stops at
// `json::kMaxDepth` levels, and the file spends four of them before the first node (the tree,
// its roots, a root, the root's children) and two more per folder; a tree the operations
// could build deeper would be set aside as unreadable at the next start. A few levels stay
// free for the answer's envelope on the control channel.
inline constexpr std::size_t kMaxNesting = 250;
static_assert(4 + 2 * kMaxNesting + 8 <= ::kivo::json::kMaxDepth);

struct Node {
  std::string id;
  std::string title;
  std::optional<std::string> url;
  std::optional<std::vector<Node>> children;  // present exactly for a folder
  std::uint64_t added = 0;

  bool folder() const { return children.has_value(); }
  static Node link(std::string title, std::string url, std::uint64_t added);
  static Node make_folder(std::string title, std::vector<Node> children, std::uint64_t added);
  std::size_t count() const;  // this node and everything below it
  bool operator==(const Node&) const = default;
};

// Nodes of a subtree, itself included, that carry an address.
std::size_t links(const Node& node);

struct Removal {
  Node node;
  std::string parent;
  std::size_t index = 0;
};

struct Tree {
  std::uint32_t version = 1;
  std::vector<Node> roots;

  static Tree make_default();

  Result<Node> add_as(const std::optional<std::string>& parent, std::optional<std::size_t> index,
                      const std::optional<std::string>& title, std::string_view url, std::uint64_t added,
                      bool scripts);
  Result<Node> add_folder(const std::optional<std::string>& parent, std::optional<std::size_t> index,
                          std::string_view title, std::uint64_t added);
  Result<Node> insert(std::string_view parent, std::optional<std::size_t> index, Node node);
  // The same as inserting each node at the end of `parent` in turn, counting and collecting
  // identifiers once for all of them.
  Status append_all(std::string_view parent, std::vector<Node> nodes);
  Result<Removal> remove(std::string_view id);
  Result<Node> move_to(std::string_view id, std::string_view target, std::optional<std::size_t> index);
  Result<Node> update_as(std::string_view id, const std::optional<std::string>& title,
                         const std::optional<std::string>& url, bool scripts);
  // Result objects with "id", "title", "url", "folder" and "path", in that order.
  nlohmann::ordered_json search(std::string_view query, std::size_t limit) const;
  std::size_t count_below_roots() const;

  static const Node* walk(const std::vector<Node>& nodes, std::string_view id);
  static Node* walk_mut(std::vector<Node>& nodes, std::string_view id);
  struct Place {
    std::string parent;
    std::size_t index = 0;
  };
  static std::optional<Place> parent_of(const std::vector<Node>& nodes, std::string_view id);
  static std::unordered_set<std::string> ids(const std::vector<Node>& nodes);
  static std::unordered_set<std::string> urls_under(const Node& node);
  static void assign_ids(std::vector<Node>& nodes, std::unordered_set<std::string>& used);

  struct Merged {
    std::string folder;
    std::size_t added = 0;
    std::size_t skipped = 0;
  };
};

// Bookmarks read from another browser's store or a bookmark file: those of its bookmarks
// bar and all the others, both in the source's order.
struct Imported {
  std::vector<Node> bar;
  std::vector<Node> other;
};

Result<Tree::Merged> merge_import_as(Tree& tree, std::string_view label, Imported imported, std::uint64_t now,
                                     bool scripts);

// --- JSON form (the file, the event and the command's answers) ---
nlohmann::ordered_json to_json(const Node& node);
nlohmann::ordered_json to_json(const Tree& tree);
Result<Node> node_from_json(const nlohmann::json& v);
Result<Tree> tree_from_json(const nlohmann::json& v);
// The file's text: two-space indentation, no line feed at the end.
std::string file_text(const Tree& tree);

// Always a tree: the default one for a missing file; an unparsable or unreadable file is
// copied aside ("bookmarks.broken-{ms}.json") first. `kept_aside` says whether a file that
// could not be used is safe beside the original (false only when that copy failed).
Tree load(const std::filesystem::path& path, std::uint64_t now, bool* kept_aside = nullptr);
std::filesystem::path broken_name(const std::filesystem::path& file, std::uint64_t now);

// --- Titles and addresses ---
bool is_bookmarklet(std::string_view url);
std::string clean_title(std::string_view title);
Result<std::string> normalize_url_as(std::string_view url, bool scripts);
std::string title_for(std::string_view url);
// The script of a bookmarklet address: after the scheme, percent-decoded and trimmed; none
// when the address is no bookmarklet or holds no code.
std::optional<std::string> bookmarklet_code(std::string_view url);

// --- Files read for an import, and bookmark HTML ---
Result<std::string> read_text(const std::filesystem::path& path);
std::string io_error(int err);
std::string escape(std::string_view text);
std::optional<std::string> attr(std::string_view tag, std::string_view name);
std::string decode_entities(std::string_view text);
Result<Imported> parse_html(std::string_view text);
std::string export_html(const Tree& tree);

// The label of an imported bookmark file ("“name”") and the lowercase extension of a path's
// last component (none for ".name" or "..").
std::string file_label(const std::filesystem::path& path);
std::optional<std::string> extension_of(std::string_view path);

}  // namespace kivo::browser::bookmarks

// The bookmark tree: its operations, its JSON form, its file, and the stored-text rules.
#include "browser/model/bookmarks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "browser/model/read.hpp"
#include "platform/glib.hpp"
#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8.hpp"

namespace kivo::browser::bookmarks {
namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kListed = "(list them with bookmarks.list)";

// The mask keeps 48 random bits, which fill exactly the twelve hex digits. Uniqueness is not
// promised here; assign_ids draws again when an id is taken.
std::string new_id() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return fmt::format("b{:012x}", gen() & 0xFFFF'FFFF'FFFFull);
}

// Works in turn with Node::count: each node counts itself plus what this returns for its children.
std::size_t count_of(const std::vector<Node>& nodes) {
  std::size_t n = 0;
  for (const auto& c : nodes) n += c.count();
  return n;
}

// These two ids are fixed because other code finds the roots by them. Such nodes can't be removed,
// moved or renamed, and assign_ids gives no other node one of these ids.
bool fixed_root(std::string_view id) { return id == "bar" || id == "other"; }

std::string no_bookmark(std::string_view id) { return fmt::format("no bookmark {} {}", id, kListed); }
std::string no_folder(std::string_view id) { return fmt::format("no bookmark folder {} {}", id, kListed); }

std::string too_deep() { return fmt::format("kivo keeps bookmarks at most {} folders deep", kMaxNesting); }

// Levels of a subtree: 1 for a bookmark or an empty folder, one more per folder level below.
// Without recursion: a subtree handed in from outside (a restored node) may be deep.
std::size_t height(const Node& node) {
  std::size_t most = 0;
  std::vector<std::pair<const Node*, std::size_t>> todo{{&node, 1}};
  while (!todo.empty()) {
    auto [n, level] = todo.back();
    todo.pop_back();
    most = std::max(most, level);
    if (n->children)
      for (const auto& c : *n->children) todo.push_back({&c, level + 1});
  }
  return most;
}

// How many folders hold the node `id` (0 for a top-level node), or none when it is not there.
std::optional<std::size_t> level_of(const std::vector<Node>& roots, std::string_view id) {
  std::vector<std::pair<const Node*, std::size_t>> todo;
  for (const auto& r : roots) todo.push_back({&r, 0});
  while (!todo.empty()) {
    auto [n, level] = todo.back();
    todo.pop_back();
    if (n->id == id) return level;
    if (n->children)
      for (const auto& c : *n->children) todo.push_back({&c, level + 1});
  }
  return std::nullopt;
}

// Whether `node` placed into the folder `parent` keeps every node within the nesting the
// file can be read back with.
bool fits_below(const std::vector<Node>& roots, std::string_view parent, const Node& node) {
  // A top-level folder has level 0, so a bookmark put into the bar needs 0 + 1 levels, and a
  // folder holding one bookmark needs 0 + 2. An unknown parent does not fit.
  auto level = level_of(roots, parent);
  return level && *level + height(node) <= kMaxNesting;
}

}  // namespace

Node Node::link(std::string title, std::string url, std::uint64_t added) {
  Node n;
  n.title = std::move(title);
  n.url = std::move(url);
  n.added = added;
  return n;
}

Node Node::make_folder(std::string title, std::vector<Node> children, std::uint64_t added) {
  Node n;
  n.title = std::move(title);
  n.children = std::move(children);
  n.added = added;
  return n;
}

// Folders count as well as links, so a folder with two bookmarks counts as 3 toward kMaxNodes.
std::size_t Node::count() const { return 1 + (children ? count_of(*children) : 0); }

// Counts addresses and leaves folders out, unlike Node::count; the import reports its number of
// added bookmarks with this.
std::size_t links(const Node& node) {
  std::size_t n = node.url ? 1 : 0;
  if (node.children)
    for (const auto& c : *node.children) n += links(c);
  return n;
}

// The order matters to load, which uses a root's position here as the place to put it back when a
// stored tree lacks it.
Tree Tree::make_default() {
  Tree t;
  t.roots.push_back(Node::make_folder("Bookmarks bar", {}, 0));
  t.roots.back().id = "bar";
  t.roots.push_back(Node::make_folder("Other bookmarks", {}, 0));
  t.roots.back().id = "other";
  return t;
}

// Depth first, and the first match wins; the top-level nodes are searched too. The pointer leads
// into the vectors of the tree, so inserting or erasing nodes can make it invalid.
const Node* Tree::walk(const std::vector<Node>& nodes, std::string_view id) {
  for (const auto& n : nodes) {
    if (n.id == id) return &n;
    if (n.children)
      if (auto* found = walk(*n.children, id)) return found;
  }
  return nullptr;
}

Node* Tree::walk_mut(std::vector<Node>& nodes, std::string_view id) {
  // Casting const away is allowed here because the caller passed in a list it may change.
  return const_cast<Node*>(walk(nodes, id));
}

// Gives the id of the folder that holds the node and its position there. A top-level node is in no
// folder, so it yields none just like an unknown id.
std::optional<Tree::Place> Tree::parent_of(const std::vector<Node>& nodes, std::string_view id) {
  for (const auto& n : nodes) {
    if (!n.children) continue;
    for (std::size_t i = 0; i < n.children->size(); ++i)
      if ((*n.children)[i].id == id) return Place{n.id, i};
    if (auto inner = parent_of(*n.children, id)) return inner;
  }
  return std::nullopt;
}

// Collects the ids of the whole tree with a work list instead of recursion. Only pointers to the
// child lists are queued, so the nodes must not change while it runs.
std::unordered_set<std::string> Tree::ids(const std::vector<Node>& nodes) {
  std::unordered_set<std::string> out;
  std::vector<const std::vector<Node>*> todo{&nodes};
  while (!todo.empty()) {
    auto* list = todo.back();
    todo.pop_back();
    for (const auto& n : *list) {
      out.insert(n.id);
      if (n.children) todo.push_back(&*n.children);
    }
  }
  return out;
}

std::unordered_set<std::string> Tree::urls_under(const Node& node) {
  std::unordered_set<std::string> out;
  std::vector<const Node*> todo{&node};
  while (!todo.empty()) {
    auto* n = todo.back();
    todo.pop_back();
    if (n->url) out.insert(*n->url);
    if (n->children)
      for (const auto& c : *n->children) todo.push_back(&c);
  }
  return out;
}

// Keeps an id that is still free, so a removed node that is put back can have its old one. Empty,
// taken and root ids are replaced. Each id joins the set before the children are visited, which
// also settles duplicates inside the new subtree.
void Tree::assign_ids(std::vector<Node>& nodes, std::unordered_set<std::string>& used) {
  for (auto& n : nodes) {
    if (n.id.empty() || used.count(n.id) || fixed_root(n.id)) {
      do n.id = new_id();
      while (used.count(n.id));
    }
    used.insert(n.id);
    if (n.children) assign_ids(*n.children, used);
  }
}

// The top-level nodes themselves don't count against the limit, so an empty default tree has a
// count of 0.
std::size_t Tree::count_below_roots() const {
  std::size_t n = 0;
  for (const auto& r : roots)
    if (r.children) n += count_of(*r.children);
  return n;
}

// All checks come before the tree changes, so a failure leaves it as it was. The node is a subtree
// of any size, counted and measured as a whole. What comes back is a copy of the node with its
// final ids.
Result<Node> Tree::insert(std::string_view parent, std::optional<std::size_t> index, Node node) {
  if (count_below_roots() + node.count() > kMaxNodes)
    return fail(fmt::format("kivo keeps at most {} bookmarks", kMaxNodes));
  auto used = ids(roots);
  std::vector<Node> one;
  // assign_ids works on a list, so the single node is wrapped in one.
  one.push_back(std::move(node));
  assign_ids(one, used);
  auto* folder = walk_mut(roots, parent);
  if (!folder || !folder->folder()) return fail(no_folder(parent));
  if (!fits_below(roots, parent, one.front())) return fail(too_deep());
  auto& kids = *folder->children;
  // A missing index, or one at or past the end, appends.
  auto at = index && *index < kids.size() ? *index : kids.size();
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(at), std::move(one.front()));
  return kids[at];
}

// Appends like repeated calls of insert, but collects the used ids and the node count once instead
// of for each node, which matters for a large import. A failure midway leaves the nodes appended
// so far in place.
Status Tree::append_all(std::string_view parent, std::vector<Node> nodes) {
  if (nodes.empty()) return {};
  auto total = count_below_roots();
  // This pointer stays valid through the loop: appending grows the folder's own child list and
  // does not move the folder.
  auto* folder = walk_mut(roots, parent);
  std::unordered_set<std::string> used;
  bool have_ids = false;
  for (auto& n : nodes) {
    // The running total covers nodes already appended, so the limit holds for the list as a whole.
    total += n.count();
    if (total > kMaxNodes) return fail(fmt::format("kivo keeps at most {} bookmarks", kMaxNodes));
    if (!have_ids) {
      used = ids(roots);
      have_ids = true;
    }
    std::vector<Node> one;
    one.push_back(std::move(n));
    assign_ids(one, used);
    if (!folder || !folder->folder()) return fail(no_folder(parent));
    if (!fits_below(roots, parent, one.front())) return fail(too_deep());
    folder->children->push_back(std::move(one.front()));
  }
  return {};
}

// Without a parent the bookmark goes into the bar. A title that is missing, or empty once cleaned,
// is replaced by one made from the normalized address.
Result<Node> Tree::add_as(const std::optional<std::string>& parent, std::optional<std::size_t> index,
                          const std::optional<std::string>& title, std::string_view url, std::uint64_t added,
                          bool scripts) {
  auto address = TRY(normalize_url_as(url, scripts));
  auto name = title ? clean_title(*title) : std::string();
  if (name.empty()) name = title_for(address);
  return insert(parent.value_or("bar"), index, Node::link(std::move(name), std::move(address), added));
}

// Unlike a bookmark, a folder has no address to take a name from, so an empty name is an error.
Result<Node> Tree::add_folder(const std::optional<std::string>& parent, std::optional<std::size_t> index,
                              std::string_view title, std::uint64_t added) {
  auto name = clean_title(title);
  if (name.empty()) return fail("a folder needs a name");
  return insert(parent.value_or("bar"), index, Node::make_folder(std::move(name), {}, added));
}

// The result carries the node with its subtree, the parent's id and the position, which are the
// arguments insert takes to put it back.
Result<Removal> Tree::remove(std::string_view id) {
  if (fixed_root(id)) return fail("the Bookmarks bar and Other bookmarks can't be removed");
  auto place = parent_of(roots, id);
  if (!place) return fail(no_bookmark(id));
  auto& kids = *walk_mut(roots, place->parent)->children;
  // Moving the node out leaves an empty shell in the list, which the erase below then takes away.
  Removal out{std::move(kids[place->index]), place->parent, place->index};
  kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(place->index));
  return out;
}

// Checks everything while the node is still in its place, so a refused move changes nothing. The
// depth test measures the whole subtree against the target's level.
Result<Node> Tree::move_to(std::string_view id, std::string_view target, std::optional<std::size_t> index) {
  if (fixed_root(id)) return fail("the Bookmarks bar and Other bookmarks can't be moved");
  auto* node = walk(roots, id);
  if (!node) return fail(no_bookmark(id));
  // Moving a folder into itself or one of its descendants would cut the subtree off from the tree.
  if (target == id || (node->children && walk(*node->children, target)))
    return fail("a folder can't move into itself");
  auto* dest = walk(roots, target);
  if (!dest || !dest->folder()) return fail(no_folder(target));
  if (!fits_below(roots, target, *node)) return fail(too_deep());
  auto place = parent_of(roots, id);
  // A top-level node other than the two roots has no folder to leave.
  if (!place) return fail(fmt::format("bookmark {} is not inside a folder {}", id, kListed));
  auto& from = *walk_mut(roots, place->parent)->children;
  Node moved = std::move(from[place->index]);
  from.erase(from.begin() + static_cast<std::ptrdiff_t>(place->index));
  // The target is looked up again after the erase, because removing a node shifts its later
  // siblings and the target may be one of them.
  auto& to = *walk_mut(roots, target)->children;
  // Within one folder the index counts after the removal: moving a in [a, b, c] to index 1 gives
  // [b, a, c], and index 2 gives [b, c, a].
  auto at = index && *index < to.size() ? *index : to.size();
  to.insert(to.begin() + static_cast<std::ptrdiff_t>(at), std::move(moved));
  return to[at];
}

// An argument that is not given leaves its field alone. The address is normalized before the node
// is looked up, so a refused address fails before anything changes.
Result<Node> Tree::update_as(std::string_view id, const std::optional<std::string>& title,
                             const std::optional<std::string>& url, bool scripts) {
  if (fixed_root(id)) return fail("the Bookmarks bar and Other bookmarks keep their names");
  std::optional<std::string> address;
  if (url) address = TRY(normalize_url_as(*url, scripts));
  auto* node = walk_mut(roots, id);
  if (!node) return fail(no_bookmark(id));
  if (title) {
    auto name = clean_title(*title);
    if (name.empty()) return fail("the name is empty");
    node->title = std::move(name);
  }
  if (address) {
    if (node->folder()) return fail("a folder has no address");
    node->url = std::move(*address);
  }
  return *node;
}

namespace {

// Lower case by the Unicode tables, so a word finds titles in any language whatever its case;
// plain ASCII needs no tables.
std::string search_lower(std::string_view s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return text::ascii_lower(s);
  // Invalid bytes are replaced first, since the GLib call works on UTF-8. If it gives no result,
  // only ASCII letters are lowered. Query words and titles both come through here and so are
  // folded alike.
  auto valid = utf8::lossy(std::string(s));
  return glib::utf8_down(valid).value_or(text::ascii_lower(valid));
}

// Each word must occur somewhere in the title or the address, in any order. A folder can be a hit
// itself, and its children are searched whether it matched or not. Hits come in tree order until
// the limit is reached.
void search_in(const std::vector<Node>& nodes, const std::vector<std::string>& words, std::string& path,
               std::size_t limit, ordered_json& out) {
  for (const auto& n : nodes) {
    if (out.size() >= limit) return;
    auto hay = search_lower(n.title + " " + n.url.value_or(""));
    bool hit = true;
    for (const auto& w : words)
      if (hay.find(w) == std::string::npos) {
        hit = false;
        break;
      }
    if (hit)
      out.push_back({{"id", n.id},
                     {"title", n.title},
                     {"url", n.url ? ordered_json(*n.url) : ordered_json()},
                     {"folder", n.folder()},
                     {"path", path}});
    if (n.children) {
      // One path buffer serves the whole walk: the folder's title is added for its children and
      // cut off again afterwards. A hit in folder Work of the bar shows "Bookmarks bar › Work",
      // and Work itself shows "Bookmarks bar".
      auto len = path.size();
      path += " \xE2\x80\xBA ";  // " › "
      path += n.title;
      search_in(*n.children, words, path, limit, out);
      path.resize(len);
    }
  }
}

}  // namespace

// Splits the query at white space. A query without words matches every node, so it lists the tree
// up to the limit. The roots are not hits themselves, but their titles begin each path.
ordered_json Tree::search(std::string_view query, std::size_t limit) const {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < query.size();) {
    while (i < query.size() && text::kSpace.find(query[i]) != std::string_view::npos) ++i;
    auto start = i;
    while (i < query.size() && text::kSpace.find(query[i]) == std::string_view::npos) ++i;
    if (i > start) words.push_back(search_lower(query.substr(start, i - start)));
  }
  ordered_json out = ordered_json::array();
  for (const auto& r : roots) {
    if (!r.children) continue;
    std::string path = r.title;
    search_in(*r.children, words, path, limit, out);
  }
  return out;
}

// --- JSON ---

ordered_json to_json(const Node& n) {
  ordered_json o;
  o["id"] = n.id;
  o["title"] = n.title;
  // A key is left out when the node lacks that part. An empty folder still writes an empty list,
  // which keeps it a folder when it is read back.
  if (n.url) o["url"] = *n.url;
  if (n.children) {
    auto kids = ordered_json::array();
    for (const auto& c : *n.children) kids.push_back(to_json(c));
    o["children"] = std::move(kids);
  }
  o["added"] = n.added;
  return o;
}

ordered_json to_json(const Tree& t) {
  ordered_json o;
  o["version"] = t.version;
  auto roots = ordered_json::array();
  for (const auto& r : t.roots) roots.push_back(to_json(r));
  o["roots"] = std::move(roots);
  return o;
}

namespace {

Result<std::string> string_member(const json& o, const char* key, std::string_view what) {
  auto it = o.find(key);
  if (it == o.end()) return fail(fmt::format("missing field `{}` in {}", key, what));
  if (!it->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string in {}", key, what));
  return it->get<std::string>();
}

Result<std::uint64_t> unsigned_member(const json& v, const char* key, std::string_view what) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A json value built in code from a signed integer is not marked unsigned even when it is
  // positive, so that case is accepted separately. Negative numbers and fractions fail.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
  return fail(fmt::format("invalid value for `{}`: expected a non-negative integer in {}", key, what));
}

}  // namespace

// The id and title are required. The address and children may be missing or null, and a missing
// date keeps the default. One bad child fails the whole node, so a damaged tree is not read in
// part.
Result<Node> node_from_json(const json& v) {
  if (!v.is_object()) return fail("invalid type: expected struct Node");
  Node n;
  n.id = TRY(string_member(v, "id", "struct Node"));
  n.title = TRY(string_member(v, "title", "struct Node"));
  if (auto it = v.find("url"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid type for `url`: expected a string in struct Node");
    n.url = it->get<std::string>();
  }
  if (auto it = v.find("children"); it != v.end() && !it->is_null()) {
    if (!it->is_array()) return fail("invalid type for `children`: expected a sequence in struct Node");
    std::vector<Node> kids;
    kids.reserve(it->size());
    for (const auto& c : *it) kids.push_back(TRY(node_from_json(c)));
    n.children = std::move(kids);
  }
  if (auto it = v.find("added"); it != v.end()) n.added = TRY(unsigned_member(*it, "added", "struct Node"));
  return n;
}

Result<Tree> tree_from_json(const json& v) {
  if (!v.is_object()) return fail("invalid type: expected struct Tree");
  Tree t;
  auto ver = v.find("version");
  if (ver == v.end()) return fail("missing field `version` in struct Tree");
  auto n = TRY(unsigned_member(*ver, "version", "struct Tree"));
  if (n > 0xFFFFFFFFull) return fail("invalid value for `version`: expected a u32 in struct Tree");
  t.version = static_cast<std::uint32_t>(n);
  auto roots = v.find("roots");
  if (roots == v.end()) return fail("missing field `roots` in struct Tree");
  if (!roots->is_array()) return fail("invalid type for `roots`: expected a sequence in struct Tree");
  for (const auto& r : *roots) t.roots.push_back(TRY(node_from_json(r)));
  return t;
}

// The library's dump throws on a string that is not valid UTF-8, so the titles and addresses in
// the tree have to be valid by the time it is saved.
std::string file_text(const Tree& tree) { return to_json(tree).dump(2); }

// --- The file ---

fs::path broken_name(const fs::path& file, std::uint64_t now) {
  // For "bookmarks.json" and a time of 1700 this gives "bookmarks.broken-1700.json" in the same
  // folder.
  auto name = file.stem().string() + fmt::format(".broken-{}.json", now);
  return file.parent_path() / name;
}

// Always returns a usable tree: the stored one, or the default when the file is missing or
// unusable. kept_aside becomes false in one case, when an unusable file could not be copied, so a
// caller can tell that saving now would lose its bytes.
Tree load(const fs::path& path, std::uint64_t now, bool* kept_aside) {
  if (kept_aside) *kept_aside = true;
  std::error_code ec;
  // Looks at the entry itself and not at a link's target, so a dangling link counts as a file that
  // is there but can't be read.
  if (!fs::exists(fs::symlink_status(path, ec))) return Tree::make_default();
  // A regular file only: a folder or a FIFO in its place is unusable, not read.
  // Read whole, whatever its size: the tree's own limits bound what kivo wrote, and a cap
  // here would set a large but sound store aside and start the user on an empty one.
  auto text = model::read_file(path);
  if (text) {
    auto parsed = ::kivo::json::parse_unique_keys(*text);
    if (parsed) {
      if (auto tree = tree_from_json(*parsed)) {
        auto fixed = Tree::make_default();
        for (std::size_t i = 0; i < fixed.roots.size(); ++i) {
          // A root that is missing goes back at its default position. With only "other" stored,
          // the bar is put in front of it; with an empty list, the bar goes to 0 and "other" to 1.
          // The stored nodes are kept.
          if (Tree::walk(tree->roots, fixed.roots[i].id)) continue;
          auto at = std::min(i, tree->roots.size());
          tree->roots.insert(tree->roots.begin() + static_cast<std::ptrdiff_t>(at), fixed.roots[i]);
        }
        return std::move(*tree);
      }
    }
  }
  // Unusable: keep the user's bytes beside it before the next save replaces the file.
  auto aside = broken_name(path, now);
  // The original stays where it is. copy_file takes regular files only, so a folder in the file's
  // place gives an error here and is reported through kept_aside.
  fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
  if (ec && kept_aside) *kept_aside = false;
  return Tree::make_default();
}

// --- Titles and addresses ---

bool is_bookmarklet(std::string_view url) {
  // Leading white space is skipped because normalize_url_as trims it as well; an address with a
  // space in front must not get past the script check.
  std::size_t i = 0;
  while (i < url.size()) {
    auto j = i;
    if (!text::is_unicode_space(text::next_char(url, j))) break;
    i = j;
  }
  auto rest = url.substr(i);
  if (rest.size() < 11) return false;
  return text::ascii_lower(rest.substr(0, 11)) == "javascript:";
}

// Turns each run of white space and control characters into one space and drops such a run at the
// start or end: "  a \t b " becomes "a b". The limit counts characters, not bytes, so no character
// is cut in half.
std::string clean_title(std::string_view title) {
  std::string out;
  bool pending_space = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < title.size();) {
    auto start = i;
    auto c = text::next_char(title, i);
    bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (control || text::is_unicode_space(c)) {
      // The space is written when the next visible character arrives, which is why a run at the
      // end adds nothing. Before the first character there is nothing to separate.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      if (chars == kMaxTitle) break;
      out += ' ';
      ++chars;
      pending_space = false;
    }
    if (chars == kMaxTitle) break;
    out.append(title.substr(start, i - start));
    ++chars;
  }
  return out;
}

// Gives the form in which addresses are stored and compared. The scripts flag decides whether a
// bookmarklet is accepted at all; other addresses must be http or https with a host, or a file.
Result<std::string> normalize_url_as(std::string_view raw, bool scripts) {
  if (is_bookmarklet(raw)) {
    if (!scripts)
      return fail(
          "javascript: addresses can't be bookmarked by agents — a bookmarklet runs in the user's signed-in pages, "
          "so only the user adds one (Bookmark manager, or an import)");
    auto t = text::trim_unicode(raw);
    if (t.size() > kMaxUrl) return fail("the address is too long");
    // Cuts the eleven bytes of the scheme and writes it back in lower case, so "JavaScript:f()" is
    // stored as "javascript:f()". The code is not parsed as an address and keeps its escapes.
    auto code = t.substr(11);
    if (text::trim_unicode(code).empty()) return fail("the bookmarklet has no code");
    return "javascript:" + std::string(code);
  }
  auto t = text::trim_unicode(raw);
  if (t.empty()) return fail("the address is empty");
  if (t.size() > kMaxUrl) return fail("the address is too long");
  std::string input(t);
  if (t.find("://") == std::string_view::npos && !t.starts_with("about:") && !t.starts_with("data:") &&
      !t.starts_with("mailto:")) {
    input = (t.starts_with("localhost") || t.starts_with("127.") ? "http://" : "https://") + input;
  }
  auto u = url::parse(input);
  if (!u) return fail(fmt::format("not a web address: {}", t));
  bool web = (u->scheme == "https" || u->scheme == "http") && u->host && !u->host->empty();
  if (!web && u->scheme != "file")
    return fail(fmt::format("{}: addresses can't be bookmarked (only web pages and files)", u->scheme));
  // The bound is on the text given: its spelled-out form (a byte outside the address's
  // character set as %XX) may be longer and is kept whole.
  return u->href();
}

std::string title_for(std::string_view address) {
  if (is_bookmarklet(address)) return "Bookmarklet";
  auto u = url::parse(address);
  if (!u) return std::string(address);
  auto path = u->pathname();
  if (path == "/") path.clear();
  auto out = u->hostname() + path;
  return out.empty() ? std::string(address) : out;
}

std::optional<std::string> bookmarklet_code(std::string_view address) {
  if (!is_bookmarklet(address)) return std::nullopt;
  auto t = text::trim_unicode(address);
  // Escapes may spell bytes that are no UTF-8; the page's script engine takes text only.
  auto code = std::string(text::trim_unicode(utf8::lossy(url::percent_decode(t.substr(11)))));
  if (code.empty()) return std::nullopt;
  return code;
}

// --- Reading a file to import ---

std::string io_error(int err) {
  if (err == EACCES || err == EPERM)
    return "kivo may not read this file (check its permissions, or the sandbox the other browser keeps it in). "
           "Or export the bookmarks from that browser and import the file.";
  return std::strerror(err);
}

// Checks the opened descriptor and not the path, so what is examined is the very file that is
// read, even if the path is replaced meanwhile. The text is returned only when it is valid UTF-8.
Result<std::string> read_text(const fs::path& path) {
  // Non-blocking: a FIFO named as the file must not hold the bookmarks lock waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(io_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may change errno.
    int e = errno;
    ::close(fd);
    return fail(io_error(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFile) {
    ::close(fd);
    return fail("the bookmarks file is larger than expected");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(io_error(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked again while reading, because the file can grow after fstat gave its size.
    if (out.size() > kMaxFile) {
      ::close(fd);
      return fail("the bookmarks file is larger than expected");
    }
  }
  ::close(fd);
  if (!utf8::valid(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

// Replaces character by character, so an "&" it has written is not escaped again. A single quote
// stays as it is; export_html puts its addresses in double quotes.
std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> extension_of(std::string_view path) {
  // The last component, as a path's components read: a trailing "/" or "/." names none of its own.
  while (path.size() > 1 && (path.ends_with('/') || path.ends_with("/."))) path.remove_suffix(path.ends_with('/') ? 1 : 2);
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A dot at the start marks a hidden file and not an extension, so ".html" has none, while
  // "a/Marks.HTML" gives "html" and a name ending in a dot gives an empty string.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return text::ascii_lower(name.substr(dot + 1));
}

// The name without its last extension, in curly quotes. A leading dot is kept, and bytes that are
// not UTF-8 are replaced, because the label ends up in a folder title.
std::string file_label(const fs::path& path) {
  auto name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return "\xE2\x80\x9C" + utf8::lossy(name) + "\xE2\x80\x9D";
}

// --- Merging an import ---

namespace {

// Brings imported nodes to the rules the tree keeps: normalized addresses, cleaned titles, and a
// date for links without one. Refused links and nodes with neither address nor children are
// counted as skipped. Folders left empty are dropped without being counted.
std::vector<Node> clean(std::vector<Node> nodes, std::size_t& skipped, std::uint64_t now, bool scripts) {
  std::vector<Node> out;
  for (auto& n : nodes) {
    if (n.children) {
      auto kids = clean(std::move(*n.children), skipped, now, scripts);
      if (kids.empty()) continue;
      n.title = clean_title(n.title);
      if (n.title.empty()) n.title = "Folder";
      n.children = std::move(kids);
      out.push_back(std::move(n));
      continue;
    }
    if (!n.url) {
      ++skipped;
      continue;
    }
    auto address = normalize_url_as(*n.url, scripts);
    if (!address) {
      ++skipped;
      continue;
    }
    n.url = std::move(*address);
    n.title = clean_title(n.title);
    if (n.title.empty()) n.title = title_for(*n.url);
    if (n.added == 0) n.added = now;
    n.id.clear();
    out.push_back(std::move(n));
  }
  return out;
}

// Compares addresses as plain strings, so the nodes must have been through clean first. The set is
// not extended here: an address that occurs twice within the import is kept both times. A folder
// whose links were all known goes away with them.
std::vector<Node> dedupe(std::vector<Node> nodes, const std::unordered_set<std::string>& seen,
                         std::size_t& skipped) {
  std::vector<Node> out;
  for (auto& n : nodes) {
    if (n.children) {
      auto kids = dedupe(std::move(*n.children), seen, skipped);
      if (kids.empty()) continue;
      n.children = std::move(kids);
      out.push_back(std::move(n));
      continue;
    }
    if (n.url && seen.count(*n.url)) {
      ++skipped;
      continue;
    }
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

// Imports under a folder named after the label, and reuses that folder when it exists, so
// importing the same file again adds just what is new. Links already in that folder or in the bar
// are skipped; links elsewhere in the tree don't count as known.
Result<Tree::Merged> merge_import_as(Tree& tree, std::string_view label, Imported imported, std::uint64_t now,
                                     bool scripts) {
  Tree::Merged out;
  auto bar_items = clean(std::move(imported.bar), out.skipped, now, scripts);
  auto other_items = clean(std::move(imported.other), out.skipped, now, scripts);
  auto name = fmt::format("Imported from {}", label);
  const auto* bar = Tree::walk(tree.roots, "bar");
  bool bar_has_items = bar && bar->folder() && !bar->children->empty();
  // The imported bar goes straight into the user's bar only on a first import with an empty bar.
  // Otherwise it becomes a "Bookmarks bar" folder inside the import folder, so the user's own bar
  // is not mixed with it.
  bool into_folder = true;
  if (const auto* other = Tree::walk(tree.roots, "other"); other && other->folder()) {
    for (const auto& c : *other->children)
      if (c.folder() && c.title == name) {
        out.folder = c.id;
        break;
      }
  }
  if (out.folder.empty()) {
    // Created before the links so that they have an id to go to. It counts toward the node limit
    // like any other folder.
    auto made = TRY(tree.insert("other", std::nullopt, Node::make_folder(name, {}, now)));
    out.folder = made.id;
    into_folder = bar_has_items;
  }
  // Taken before anything is added, so a link that stands in both parts of the import is kept in
  // both.
  std::unordered_set<std::string> seen;
  if (auto* f = Tree::walk(tree.roots, out.folder)) seen = Tree::urls_under(*f);
  if (auto* b = Tree::walk(tree.roots, "bar"))
    for (auto& u : Tree::urls_under(*b)) seen.insert(u);
  auto bar_new = dedupe(std::move(bar_items), seen, out.skipped);
  if (!bar_new.empty()) {
    if (into_folder) {
      auto folder = Node::make_folder("Bookmarks bar", std::move(bar_new), 0);
      // Counted before the move, since the folder's contents are gone from this variable
      // afterwards.
      out.added += links(folder);
      TRY(tree.insert(out.folder, std::nullopt, std::move(folder)));
    } else {
      for (const auto& item : bar_new) out.added += links(item);
      TRY_VOID(tree.append_all("bar", std::move(bar_new)));
    }
  }
  auto other_new = dedupe(std::move(other_items), seen, out.skipped);
  for (const auto& item : other_new) out.added += links(item);
  TRY_VOID(tree.append_all(out.folder, std::move(other_new)));
  // Nothing may have landed in the folder, either because every link was known or because all went
  // into the bar. An empty import folder is then taken away again, and out.folder names a folder
  // that is no longer there.
  if (auto* f = Tree::walk(tree.roots, out.folder); f && f->folder() && f->children->empty())
    (void)tree.remove(out.folder);
  return out;
}

}  // namespace kivo::browser::bookmarks

// Safari's bookmark property list and Arc's sidebar file, read into bookmarks to import.
#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "browser/bookmark_sources.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::bookmarks {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* plist_text(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return nullptr;
  std::uint64_t len = 0;
  return plist_get_string_ptr(node, &len);
}

std::vector<Node> safari_kids(plist_t value, int depth);

std::optional<Node> safari_node(plist_t e, int depth) {
  if (!e || plist_get_node_type(e) != PLIST_DICT) return std::nullopt;
  const char* type = plist_text(plist_dict_get_item(e, "WebBookmarkType"));
  if (!type) return std::nullopt;
  std::string_view t(type);
  if (t == "WebBookmarkTypeLeaf") {
    const char* url = plist_text(plist_dict_get_item(e, "URLString"));
    if (!url) return std::nullopt;
    std::string title;
    plist_t uri = plist_dict_get_item(e, "URIDictionary");
    if (uri && plist_get_node_type(uri) == PLIST_DICT)
      if (const char* tt = plist_text(plist_dict_get_item(uri, "title"))) title = tt;
    return Node::link(std::move(title), url, 0);
  }
  if (t == "WebBookmarkTypeList" && depth <= 63) {
    const char* title = plist_text(plist_dict_get_item(e, "Title"));
    return Node::make_folder(title ? title : "", safari_kids(e, depth + 1), 0);
  }
  return std::nullopt;
}

std::vector<Node> safari_kids(plist_t value, int depth) {
  std::vector<Node> out;
  if (!value || plist_get_node_type(value) != PLIST_DICT) return out;
  plist_t kids = plist_dict_get_item(value, "Children");
  if (!kids || plist_get_node_type(kids) != PLIST_ARRAY) return out;
  auto n = plist_array_get_size(kids);
  for (std::uint32_t i = 0; i < n; ++i)
    if (auto node = safari_node(plist_array_get_item(kids, i), depth)) out.push_back(std::move(*node));
  return out;
}

}  // namespace

Result<Imported> read_safari(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    if (e == EACCES || e == EPERM)
      return fail(
          "This computer does not let kivo read Safari's bookmarks without Full Disk Access. In Safari choose File \xE2\x80\xBA "
          "Export \xE2\x80\xBA Bookmarks\xE2\x80\xA6, then import that file here (Import \xE2\x80\xBA From a file\xE2\x80\xA6).");
    return fail(io_error(e));
  }
  ::close(fd);
  std::string bytes;
  if (auto* f = std::fopen(path.c_str(), "rb")) {
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= kMaxFile) bytes.append(buf, n);
    std::fclose(f);
  } else {
    return fail(fmt::format("could not read Safari's bookmarks: {}", std::strerror(errno)));
  }
  if (bytes.size() > kMaxFile) return fail("could not read Safari's bookmarks: the file is larger than expected");
  plist_t root = nullptr;
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  if (!root) return fail("could not read Safari's bookmarks: the file is not a property list");
  auto top = safari_kids(root, 0);
  plist_free(root);
  Imported out;
  for (auto& n : top) {
    if (n.title == "BookmarksBar") {
      out.bar = n.children ? std::move(*n.children) : std::vector<Node>{};
      continue;
    }
    if (n.title == "BookmarksMenu") n.title = "Bookmarks menu";
    else if (n.title == "com.apple.ReadingList") n.title = "Reading list";
    out.other.push_back(std::move(n));
  }
  return out;
}

namespace {

using Items = std::map<std::string, const json*>;

std::optional<Node> arc_node(const Items& items, const std::string& id, int depth) {
  auto it = items.find(id);
  if (it == items.end()) return std::nullopt;
  const json& item = *it->second;
  std::string title;
  if (auto t = item.find("title"); t != item.end() && t->is_string()) title = t->get<std::string>();
  auto ptr = nlohmann::json::json_pointer("/data/tab");
  if (item.contains(ptr)) {
    const auto& tab = item[ptr];
    if (!tab.is_object()) return std::nullopt;
    auto u = tab.find("savedURL");
    if (u == tab.end() || !u->is_string()) return std::nullopt;
    if (title.empty())
      if (auto st = tab.find("savedTitle"); st != tab.end() && st->is_string()) title = st->get<std::string>();
    return Node::link(std::move(title), u->get<std::string>(), 0);
  }
  if (depth > 32) return std::nullopt;
  std::vector<Node> kids;
  if (auto c = item.find("childrenIds"); c != item.end() && c->is_array())
    for (const auto& k : *c)
      if (k.is_string())
        if (auto n = arc_node(items, k.get<std::string>(), depth + 1)) kids.push_back(std::move(*n));
  return Node::make_folder(title.empty() ? "Folder" : title, std::move(kids), 0);
}

}  // namespace

Result<Imported> parse_arc(std::string_view text) {
  auto doc = ::kivo::json::parse_outside(text);
  auto ptr = nlohmann::json::json_pointer("/sidebar/containers");
  if (!doc || !doc->contains(ptr) || !(*doc)[ptr].is_array()) return fail("not an Arc sidebar file");
  const auto& containers = (*doc)[ptr];
  Items items;
  for (const auto& c : containers) {
    if (!c.is_object()) continue;
    auto it = c.find("items");
    if (it == c.end() || !it->is_array()) continue;
    for (const auto& e : *it)
      if (e.is_object())
        if (auto id = e.find("id"); id != e.end() && id->is_string()) items[id->get<std::string>()] = &e;
  }
  Imported out;
  std::vector<Node> favourites;
  for (const auto& c : containers) {
    if (!c.is_object()) continue;
    auto it = c.find("topAppsContainerIDs");
    if (it == c.end() || !it->is_array()) continue;
    for (const auto& id : *it)
      if (id.is_string())
        if (auto n = arc_node(items, id.get<std::string>(), 0); n && n->children)
          for (auto& k : *n->children) favourites.push_back(std::move(k));
  }
  if (!favourites.empty()) out.other.push_back(Node::make_folder("Favorites", std::move(favourites), 0));
  for (const auto& c : containers) {
    if (!c.is_object()) continue;
    auto it = c.find("spaces");
    if (it == c.end() || !it->is_array()) continue;
    for (const auto& space : *it) {
      if (!space.is_object()) continue;
      std::string title = "Space";
      if (auto t = space.find("title"); t != space.end() && t->is_string() && !t->get<std::string>().empty())
        title = t->get<std::string>();
      auto ids = space.find("containerIDs");
      if (ids == space.end() || !ids->is_array()) continue;
      const json* pinned = nullptr;
      for (std::size_t i = 0; i + 1 < ids->size(); ++i)
        if ((*ids)[i] == "pinned") {
          pinned = &(*ids)[i + 1];
          break;
        }
      if (!pinned || !pinned->is_string()) continue;
      auto n = arc_node(items, pinned->get<std::string>(), 0);
      if (n && n->children && !n->children->empty())
        out.other.push_back(Node::make_folder(std::move(title), std::move(*n->children), 0));
    }
  }
  return out;
}

}  // namespace kivo::browser::bookmarks

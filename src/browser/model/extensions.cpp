/*
 * Turns an unpacked extension's folder into a stored record, and stored records into the listing
 * answer. add_to checks the folder's manifest.json and appends an Installed, to_text and parse
 * carry the list to text and back, and view joins the records with the load status. The list
 * belongs to the caller and is passed in on each call. The status table is the one state kept
 * here, shared by the whole process and read under its own mutex.
 */
#include "browser/model/extensions.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "platform/json/json.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"

namespace kivo::browser::extensions {
namespace {

using ojson = nlohmann::ordered_json;

// A value that is not an array counts as an empty list and elements that are not strings are
// skipped, so a badly typed manifest field costs its own entries and not the whole add.
std::vector<std::string> strings(const nlohmann::json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& s : v)
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

// Keeps the order of first appearance, so the sites are listed as the manifest names them.
void add_unique(std::vector<std::string>& list, const std::string& s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

bool has_string(const nlohmann::json& m, const char* key, std::string_view word) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_array()) return false;
  for (const auto& s : *it)
    if (s.is_string() && s.get<std::string>() == word) return true;
  return false;
}

bool has_popup(const nlohmann::json& m) {
  // Manifest V3 uses "action", V2 the other two. An empty default_popup means the button opens no
  // pop-up.
  for (const char* key : {"action", "browser_action", "page_action"}) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_object()) continue;
    auto p = it->find("default_popup");
    if (p != it->end() && p->is_string() && !p->get<std::string>().empty()) return true;
  }
  return false;
}

// The path's named parts: empty parts (doubled or trailing slashes) and "." say nothing.
std::vector<std::string> parts(const std::filesystem::path& p) {
  // "/a//b/./" gives "/", "a", "b". A ".." is kept as a part and not resolved.
  std::vector<std::string> out;
  for (const auto& c : p) {
    auto s = c.string();
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// All or nothing: at() throws on a missing field and get() on a wrong type, and either one drops
// the records already read.
std::vector<Installed> parse(std::string_view text) {
  std::vector<Installed> out;
  try {
    auto doc = kivo::json::parse_text(text);
    if (!doc.is_object()) return {};
    auto items = doc.find("items");
    if (items == doc.end()) return {};
    if (!items->is_array()) return {};
    for (const auto& r : *items) {
      Installed e;
      e.id = r.at("id").get<std::string>();
      e.path = r.at("path").get<std::string>();
      e.name = r.at("name").get<std::string>();
      e.version = r.at("version").get<std::string>();
      e.enabled = r.at("enabled").get<bool>();
      e.sites = r.at("sites").get<std::vector<std::string>>();
      e.limits = r.at("limits").get<std::vector<std::string>>();
      out.push_back(std::move(e));
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

// Shared by to_text and view, so the stored record and the listed one have the same keys in the
// same order.
static ojson record(const Installed& e) {
  ojson o;
  o["id"] = e.id;
  o["path"] = e.path;
  o["name"] = e.name;
  o["version"] = e.version;
  o["enabled"] = e.enabled;
  o["sites"] = e.sites;
  o["limits"] = e.limits;
  return o;
}

std::string to_text(const std::vector<Installed>& list) {
  ojson items = ojson::array();
  for (const auto& e : list) items.push_back(record(e));
  ojson doc;
  doc["items"] = std::move(items);
  return doc.dump(2);
}

// The list is changed only at the end, after the last check, so a refused add leaves it as it was.
Result<Installed> add_to(std::vector<Installed>& list, const std::filesystem::path& folder, std::string id) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return fail("choose the extension's folder (the one with manifest.json)");
  std::ifstream in(folder / "manifest.json", std::ios::binary);
  if (!in) return fail("this folder has no manifest.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A manifest is text: bytes that are not UTF-8 are no manifest at all.
  if (!in.good() && !in.eof()) return fail("this folder has no manifest.json");
  if (!utf8::valid(text)) return fail("this folder has no manifest.json");
  // The name used when the manifest gives none that can be shown: "/home/dev/reader/" gives
  // "reader", while "/" or a path ending in ".." stays "Extension".
  std::string fallback = "Extension";
  if (auto named = parts(folder); !named.empty() && named.back() != ".." && named.back() != "/" &&
                                  utf8::valid(named.back()))
    fallback = named.back();
  nlohmann::json m;
  try {
    m = kivo::json::parse_text(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("manifest.json is not valid JSON: {}", e.what()));
  }
  auto ver = m.is_object() ? m.find("manifest_version") : m.end();
  // Negative numbers, fractions and strings are refused here, so the unsigned read below can't
  // wrap or throw.
  if (!m.is_object() || ver == m.end() || !(ver->is_number_unsigned() || (ver->is_number_integer() && ver->get<std::int64_t>() >= 0)))
    return fail("manifest.json has no manifest_version");
  auto v = ver->get<std::uint64_t>();
  if (v != 2 && v != 3) return fail(fmt::format("Manifest V{} is not supported (V2 and V3 are)", v));
  Installed e;
  e.id = std::move(id);
  e.name = fallback;
  if (auto n = m.find("name"); n != m.end() && n->is_string()) {
    auto t = std::string(text::trim(n->get<std::string>()));
    // "__MSG_appName__" is a placeholder for a translated text, which is not looked up here; the
    // folder's name reads better.
    if (!t.empty() && !t.starts_with("__MSG_")) e.name = t;
  }
  if (auto n = m.find("version"); n != m.end() && n->is_string()) e.version = std::string(text::trim(n->get<std::string>()));
  bool scripts = false;
  if (auto cs = m.find("content_scripts"); cs != m.end() && cs->is_array()) {
    // Any content script counts as something to run, even one without "matches" that adds no site.
    scripts = !cs->empty();
    for (const auto& c : *cs)
      if (c.is_object() && c.contains("matches"))
        for (const auto& s : strings(c.at("matches"))) add_unique(e.sites, s);
  }
  if (auto hp = m.find("host_permissions"); hp != m.end())
    for (const auto& s : strings(*hp)) add_unique(e.sites, s);
  if (auto p = m.find("permissions"); p != m.end())
    for (const auto& s : strings(*p))
      if (s == "<all_urls>" || s.find("://") != std::string::npos) add_unique(e.sites, s);
  if (has_popup(m)) e.limits.push_back("Its toolbar button and pop-up are not shown in kivo yet.");
  if (m.contains("options_page") || m.contains("options_ui")) e.limits.push_back("Its options page can't be opened in kivo yet.");
  if (has_string(m, "permissions", "nativeMessaging") || has_string(m, "optional_permissions", "nativeMessaging"))
    e.limits.push_back("It can't talk to its desktop app (native messaging is not available).");
  if (!scripts && !m.contains("background") && !m.contains("declarative_net_request"))
    e.limits.push_back("It has no content scripts, background or blocking rules: nothing of it runs in kivo yet.");
  // The record is text: a path that is not UTF-8 is kept with replacement characters.
  e.path = utf8::lossy(folder.string());
  for (const auto& other : list)
    if (other.path == e.path) return fail(fmt::format("{} is already added", e.name));
  // Tested after the duplicate check, so adding a known folder to a full list still says that it
  // is already added.
  if (list.size() >= kMaxExtensions) return fail(fmt::format("at most {} extensions", kMaxExtensions));
  list.push_back(e);
  return e;
}

// Compares the text of the paths and does not ask the disk: a symbolic link and its target are two
// folders here.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) { return parts(a) == parts(b); }

std::string seed_value() {
  const char* raw = std::getenv(kSeedVariable);
  if (!raw || !utf8::valid(raw)) return {};
  return raw;
}

std::vector<std::string> seed_folders(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // An end that is found at the last byte sets start to size + 1, which ends the loop. "/a:
  // /b:rel:" gives "/a" and "/b"; the relative and empty pieces are dropped.
  while (start <= value.size()) {
    auto end = value.find(':', start);
    if (end == std::string_view::npos) end = value.size();
    auto piece = text::trim(value.substr(start, end - start));
    if (piece.starts_with("/")) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

StatusTable& status_table() {
  static StatusTable t;
  return t;
}

nlohmann::ordered_json view(const std::vector<Installed>& list) {
  ojson items = ojson::array();
  auto& status = status_table();
  // Held for the whole loop, because `it` points into the shared map.
  std::lock_guard lock(status.mutex);
  for (const auto& e : list) {
    auto o = record(e);
    // Only the answer is cut; the record in the list keeps all its sites.
    if (e.sites.size() > kSitesShown) o["sites"] = std::vector<std::string>(e.sites.begin(), e.sites.begin() + kSitesShown);
    auto it = status.by_id.find(e.id);
    // A disabled extension reads as not loaded and without error, even if the table still has a
    // row for it.
    bool known = e.enabled && it != status.by_id.end();
    o["loaded"] = known && it->second.first;
    if (known && it->second.second) o["error"] = *it->second.second;
    else o["error"] = nullptr;
    items.push_back(std::move(o));
  }
  ojson out;
  out["supported"] = false;
  out["reason"] = kReason;
  out["items"] = std::move(items);
  return out;
}

}  // namespace kivo::browser::extensions

// The shell's path commands ("plugin:path|…"): the platform's folders by name, and the
// small lexical helpers a page needs to build paths without knowing the platform's rules.
// None touches the disk except resolve, which starts from the current folder; none follows
// links.
#include <glib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/exe_path.hpp"
#include "platform/glib.hpp"
#include "platform/shell/internal.hpp"
#include "platform/text.hpp"

namespace kivo::shell::impl {
namespace {

namespace fs = std::filesystem;

Result<std::string> path_arg(const Invocation& call, const char* key = "path") {
  const Json& a = call.args;
  if (a.is_object() && a.contains(key) && a[key].is_string()) return a[key].get<std::string>();
  return fail(fmt::format("invalid args `{1}` for command `{0}`: command {0} missing required key {1}", call.name, key));
}

Result<std::vector<std::string>> paths_arg(const Invocation& call) {
  const Json& a = call.args;
  if (!a.is_object() || !a.contains("paths") || !a["paths"].is_array())
    return fail(fmt::format("invalid args `paths` for command `{0}`: command {0} missing required key paths", call.name));
  std::vector<std::string> out;
  for (const auto& p : a["paths"]) {
    if (!p.is_string())
      return fail(fmt::format("invalid args `paths` for command `{}`: every path must be a string", call.name));
    out.push_back(p.get<std::string>());
  }
  return out;
}

// The lexical normal form without a trailing separator: "a/./b/../c/" is "a/c", "" is ".".
std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Joins the parts in order; an absolute part starts the path afresh.
fs::path joined(const std::vector<std::string>& parts) {
  fs::path out;
  for (const auto& part : parts)
    if (!part.empty()) out /= part;
  return out;
}

// The last component of a normalised path; none for the root, "." and "..".
std::optional<std::string> last_component(const std::string& path) {
  std::string n = normal(path);
  if (n == "/" || n == "." || n == ".." || n.ends_with("/..")) return std::nullopt;
  return fs::path(n).filename().string();
}

Result<Reply> path_join(const Invocation& call) { return Json(normal(joined(TRY(paths_arg(call))))); }

Result<Reply> path_normalize(const Invocation& call) {
  auto path = TRY(path_arg(call));
  return Json(normal(path));
}

Result<Reply> path_resolve(const Invocation& call) {
  auto parts = TRY(paths_arg(call));
  fs::path from = glib::take(g_get_current_dir());
  return Json(normal(from / joined(parts)));
}

Result<Reply> path_is_absolute(const Invocation& call) {
  auto path = TRY(path_arg(call));
  return Json(fs::path(path).is_absolute());
}

Result<Reply> path_basename(const Invocation& call) {
  auto path = TRY(path_arg(call));
  auto name = last_component(path);
  if (!name) return fail(fmt::format("{} has no last component", path));
  // With `ext`, a name ending in it loses it ("notes.md" with ".md" is "notes").
  const Json& a = call.args;
  if (a.contains("ext") && a["ext"].is_string()) {
    std::string ext = a["ext"].get<std::string>();
    if (!ext.empty() && name->size() > ext.size() && name->ends_with(ext)) name->resize(name->size() - ext.size());
  }
  return Json(*name);
}

Result<Reply> path_dirname(const Invocation& call) {
  auto path = TRY(path_arg(call));
  std::string n = normal(path);
  if (!last_component(path)) return fail(fmt::format("{} has no parent folder", path));
  fs::path parent = fs::path(n).parent_path();
  return Json(parent.empty() ? std::string(".") : parent.string());
}

Result<Reply> path_extname(const Invocation& call) {
  auto path = TRY(path_arg(call));
  auto name = last_component(path);
  // A leading dot names a hidden file, not an extension.
  auto dot = name ? name->rfind('.') : std::string::npos;
  if (!name || dot == std::string::npos || dot == 0) return fail(fmt::format("{} has no extension", path));
  return Json(name->substr(dot + 1));
}

// The platform's folders by name. The application's own are named after its identifier.
Result<fs::path> folder_named(const Invocation& call, const std::string& name) {
  auto special = [&](GUserDirectory which) -> Result<fs::path> {
    const char* dir = g_get_user_special_dir(which);
    if (!dir) return fail(fmt::format("the {} folder is not set on this system", name));
    return fs::path(dir);
  };
  const std::string& id = static_cast<AppImpl*>(call.app)->ctx_.identifier;
  const std::string key = text::ascii_lower(name);
  if (key == "home") return fs::path(g_get_home_dir());
  if (key == "temp") return fs::path(g_get_tmp_dir());
  if (key == "cache") return fs::path(g_get_user_cache_dir());
  if (key == "config") return fs::path(g_get_user_config_dir());
  if (key == "data" || key == "localdata") return fs::path(g_get_user_data_dir());
  if (key == "appcache") return fs::path(g_get_user_cache_dir()) / id;
  if (key == "appconfig") return fs::path(g_get_user_config_dir()) / id;
  if (key == "appdata" || key == "applocaldata") return fs::path(g_get_user_data_dir()) / id;
  if (key == "applog") return fs::path(g_get_user_data_dir()) / id / "logs";
  if (key == "font") return fs::path(g_get_user_data_dir()) / "fonts";
  if (key == "executable") return fs::path(g_get_home_dir()) / ".local" / "bin";
  if (key == "runtime") return fs::path(g_get_user_runtime_dir());
  if (key == "resource") {
    auto exe = proc::exe_path();
    if (!exe) return fail(fmt::format("the resource folder is not known: {}", exe.error()));
    return exe->parent_path();
  }
  if (key == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (key == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (key == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (key == "audio") return special(G_USER_DIRECTORY_MUSIC);
  if (key == "picture") return special(G_USER_DIRECTORY_PICTURES);
  if (key == "public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (key == "template") return special(G_USER_DIRECTORY_TEMPLATES);
  if (key == "video") return special(G_USER_DIRECTORY_VIDEOS);
  return fail(fmt::format("unknown folder {}", name));
}

// {directory, path?}: the named folder, with `path` below it when given.
Result<Reply> path_resolve_directory(const Invocation& call) {
  auto name = TRY(path_arg(call, "directory"));
  fs::path dir = TRY(folder_named(call, name));
  const Json& a = call.args;
  if (a.contains("path") && a["path"].is_string() && !a["path"].get_ref<const std::string&>().empty()) {
    fs::path rel(a["path"].get<std::string>());
    // A path below the folder stays below it.
    if (rel.is_absolute() || normal(rel) == ".." || normal(rel).starts_with("../"))
      return fail(fmt::format("{} does not lie inside the {} folder", rel.string(), name));
    dir /= rel;
  }
  return Json(normal(dir));
}

}  // namespace

void add_path_commands(CommandTable& t) {
  t.insert({"plugin:path|join", {&path_join, Place::Inline}});
  t.insert({"plugin:path|normalize", {&path_normalize, Place::Inline}});
  t.insert({"plugin:path|resolve", {&path_resolve, Place::Inline}});
  t.insert({"plugin:path|is_absolute", {&path_is_absolute, Place::Inline}});
  t.insert({"plugin:path|basename", {&path_basename, Place::Inline}});
  t.insert({"plugin:path|dirname", {&path_dirname, Place::Inline}});
  t.insert({"plugin:path|extname", {&path_extname, Place::Inline}});
  t.insert({"plugin:path|resolve_directory", {&path_resolve_directory, Place::Inline}});
}

}  // namespace kivo::shell::impl

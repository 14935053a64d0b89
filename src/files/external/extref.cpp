/*
 * Describes, opens and copies files named by absolute path from outside a project. Text input goes
 * through canonical() first, and the location rules then compare the resolved path with the home
 * folder component by component. path_open() and import_external() share one shape: resolve,
 * refuse what is not allowed, ask, then resolve and test again before acting, because the disk can
 * change while a dialog waits. No state is held here; the home folder is passed in by the caller,
 * and the XDG variables are read afresh on each check.
 */
#include "files/external/extref.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "base/dirs.hpp"
#include "base/headless.hpp"
#include "files/external/dragdrop.hpp"
#include "files/external/dropopen.hpp"
#include "files/mutate.hpp"
#include "files/project.hpp"
#include "platform/shell/plugins.hpp"
#include "files/secret_paths.hpp"
#include "platform/glib.hpp"

namespace kivo::extref {

namespace fs = std::filesystem;

namespace {

// The components of `path` below `home`, or none when it does not lie inside it.
std::optional<std::vector<std::string>> below_home(const fs::path& path, const std::optional<fs::path>& home) {
  // A path equal to home gives an empty list rather than none; hidden_or_system() and kivo_data()
  // treat both as "not below home".
  if (!home || !project::inside(*home, path)) return std::nullopt;
  // The root "/" counts as a component: "/home/u" makes skip 3, so "/home/u/.config/x" leaves
  // ".config" and "x". Empty components, left by a trailing separator, are passed over on both
  // sides to keep the counts in step.
  std::size_t skip = 0;
  for (const auto& part : *home)
    if (!part.empty()) ++skip;
  std::vector<std::string> out;
  std::size_t i = 0;
  for (const auto& part : path) {
    if (part.empty()) continue;
    if (i++ < skip) continue;
    out.push_back(part.string());
  }
  return out;
}

// The components of `path` below `base`, or none when it does not lie inside it.
std::optional<std::vector<std::string>> components_below(const fs::path& path, const fs::path& base) {
  // "/a/./b" reads as "/a/b", as project::inside reads it.
  auto components = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p)
      if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part.string());
    return out;
  };
  auto b = components(base);
  auto p = components(path);
  // The size test comes first because std::equal reads as many elements of p as b has. Equal paths
  // pass and give an empty list.
  if (p.size() < b.size() || !std::equal(b.begin(), b.end(), p.begin())) return std::nullopt;
  return std::vector<std::string>(p.begin() + static_cast<std::ptrdiff_t>(b.size()), p.end());
}

// The folders below which the application keeps its own config, data, cache and state
// folders: each XDG base as the application resolves it (the variable when it holds an
// absolute path, else its place in `home`), as written and, when it differs, resolved.
std::vector<fs::path> own_bases(const fs::path& home) {
  static constexpr std::pair<const char*, const char*> kBases[] = {
      {"XDG_CONFIG_HOME", ".config"},
      {"XDG_DATA_HOME", ".local/share"},
      {"XDG_CACHE_HOME", ".cache"},
      {"XDG_STATE_HOME", ".local/state"},
  };
  std::vector<fs::path> out;
  for (const auto& [variable, fallback] : kBases) {
    const char* value = std::getenv(variable);
    // A relative value is ignored: XDG_CONFIG_HOME=conf still yields ".config" in home.
    fs::path base = value && value[0] == '/' ? fs::path(value) : home / fallback;
    base = base.lexically_normal();
    out.push_back(base);
    // The paths tested are canonical, so a base reached through a link would match only in its
    // resolved form. Both forms are kept because a base that does not resolve still has its
    // written one.
    if (auto real = project::real_path(base); real && *real != base) out.push_back(*real);
  }
  return out;
}

std::string lower(std::string_view text) {
  // Bytes that are not UTF-8 are replaced before the GLib call, which needs valid text. If
  // lowering fails, the text comes back with its case unchanged.
  std::string valid = project::lossy(text);
  return glib::utf8_down(valid).value_or(valid);
}

// The last component as Path::file_name sees it: trailing "/" and "/." ignored; none for
// "..", the root, or an empty path.
std::optional<std::string> last_name(const fs::path& path) {
  std::string s = path.string();
  // "/a/b/./" loses its last "/", then "/.", and ends as "/a/b", so the name is "b". The size
  // limits keep "/" from being cut down to an empty text.
  for (;;) {
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    else if (s.size() > 2 && s.ends_with("/.")) s.resize(s.size() - 2);
    else break;
  }
  std::string name = fs::path(s).filename().string();
  if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
  return name;
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

constexpr const char* kHeadlessDialog = "a native confirmation dialog (answered Cancel)";

}  // namespace

nlohmann::ordered_json to_json(const RefStat& s) {
  return nlohmann::ordered_json{{"exists", s.exists}, {"isDir", s.is_dir}, {"size", s.size}, {"revealOnly", s.reveal_only}};
}

std::optional<fs::path> home_dir() {
  auto home = dirs::home();
  if (!home || home->empty()) return std::nullopt;
  // Resolved because it is compared by component with canonical paths; a home reached through a
  // link would otherwise match none of them. One that cannot be resolved is used as it stands.
  if (auto canon = project::real_path(*home)) return *canon;
  return *home;
}

Result<std::string> path_home() {
  auto home = home_dir();
  if (!home) return fail("the system reports no home folder");
  return project::lossy(home->string());
}

Result<fs::path> canonical(std::string_view abs) {
  if (abs.empty() || abs.front() != '/') return fail(fmt::format("{} is not an absolute path", abs));
  auto canon = project::real_path(fs::path(std::string(abs)));
  // Only the last component goes into this message, unlike the one above, which repeats the whole
  // text.
  if (!canon) return fail(fmt::format("{} was not found", name_of(fs::path(std::string(abs)))));
  return *canon;
}

std::string name_of(const fs::path& path) {
  if (auto name = last_name(path)) return project::lossy(*name);
  return project::lossy(path.string());
}

std::optional<std::string> ext_of(const fs::path& path) {
  auto name = last_name(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  // A dot in first place marks a hidden name, not an extension: ".bashrc" has none, while
  // "a.tar.GZ" is cut at its last dot and gives "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return lower(std::string_view(*name).substr(dot + 1));
}

std::string human_size(std::uint64_t n) {
  if (n < 1000) return fmt::format("{} bytes", n);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(n) / 1000.0;
  std::size_t unit = 0;
  // 2,500,000 starts as 2500 KB, is divided once more and prints as "2.5 MB"; 12,345,678 prints as
  // "12 MB", without a decimal from ten up. The unit test stops at TB, so larger sizes just grow
  // in number.
  while (x >= 1000.0 && unit + 1 < std::size(kUnits)) {
    x /= 1000.0;
    ++unit;
  }
  if (x < 10.0) return fmt::format("{:.1f} {}", x, kUnits[unit]);
  return fmt::format("{:.0f} {}", x, kUnits[unit]);
}

bool hidden_or_system(const fs::path& path, const std::optional<fs::path>& home) {
  auto parts = below_home(path, home);
  if (!parts || parts->empty()) return false;
  // "Library" counts only directly below home, a leading dot at any depth below it. Dots in the
  // home path itself do not matter, since below_home() has removed those components.
  if ((*parts)[0] == "Library") return true;
  for (const auto& p : *parts)
    if (p.starts_with('.')) return true;
  return false;
}

bool kivo_data(const fs::path& path, const std::optional<fs::path>& home) {
  auto below = below_home(path, home);
  if (!below || below->empty()) return false;
  // Dereferencing home is sound here: below_home() gives no list without one. It also means that a
  // base moved outside home by its variable never matches.
  for (const fs::path& base : own_bases(*home)) {
    auto parts = components_below(path, base);
    // The first component after the base must be one of the application's names, compared in lower
    // case. The base folder itself leaves no component and so does not match.
    if (!parts || parts->empty() || !secret_paths::is_kivo_dir_name(lower((*parts)[0]))) continue;
    // Its secrets (the secret store, the browser's sessions with their cookies and site data)
    // are kept back by the secret refusal that every caller applies after this.
    return true;
  }
  return false;
}

bool open_class(const fs::path& path, const std::optional<fs::path>& home) {
  if (hidden_or_system(path, home)) return true;
  // The same rule as for project files: only plain documents and ordinary folders reach
  // the system handler; anything that could run code when "opened" is only revealed.
  return fsops::reveal_only(path);
}

RefStat stat(std::string_view abs, const std::optional<fs::path>& home) {
  RefStat out;
  auto canon = canonical(abs);
  // The defaults of RefStat are the answer for an unreachable path: not there, and reveal only.
  if (!canon) return out;
  struct stat st;
  out.exists = ::stat(canon->c_str(), &st) == 0;
  out.is_dir = out.exists && S_ISDIR(st.st_mode);
  out.size = out.exists && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  out.reveal_only = open_class(*canon, home);
  return out;
}

RefStat ref_stat(std::string_view abs, const std::optional<fs::path>& home) { return stat(abs, home); }

std::uint64_t count_files(const fs::path& path) {
  std::uint64_t count = 0;
  // A list of pending paths replaces recursion, so depth costs no call stack, and each directory
  // is closed before the next is opened. lstat makes a link neither a regular file nor a
  // directory, so it is not counted or entered and cannot cause a loop.
  std::vector<fs::path> pending{path};
  while (!pending.empty()) {
    fs::path p = std::move(pending.back());
    pending.pop_back();
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      ++count;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    DIR* d = ::opendir(p.c_str());
    if (!d) continue;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") pending.push_back(p / e->d_name);
    }
    ::closedir(d);
  }
  return count;
}

Result<Survey> survey(const fs::path& path) {
  dragdrop::Counters counters;
  // The counters are filled in even when measuring fails, and the tests below depend on that to
  // tell a passed cap from another failure.
  if (auto measured = dragdrop::measure(path, counters); !measured) {
    // A cap is told by the counters that passed it, never by the words of the failure, which
    // may hold the path's own name.
    if (counters.entries > dragdrop::kMaxJobEntries)
      return fail(fmt::format("{} has too many files to copy (more than {})", name_of(path), dragdrop::kMaxJobEntries));
    if (counters.bytes > dragdrop::kMaxJobBytes)
      return fail(fmt::format("{} is too large to copy (more than {})", name_of(path),
                              human_size(dragdrop::kMaxJobBytes)));
    return fail(measured.error());
  }
  // This second walk has no cap of its own, so it must stay after the successful measuring.
  return Survey{count_files(path), counters.bytes};
}

std::string changed(const fs::path& path) {
  return fmt::format("{} changed while the dialog was open — nothing was done", name_of(path));
}

bool ask(shell::App& app, const std::string& window, const Prompt& prompt) {
  // Answering false makes a headless path_open() succeed without opening anything, and a headless
  // import that needs consent report a decline.
  if (headless::on()) {
    headless::skip(kHeadlessDialog);
    return false;
  }
  shell::plugins::MessageDialog dialog;
  dialog.kind = "warning";
  dialog.title = prompt.title;
  dialog.message = prompt.message;
  dialog.ok_label = prompt.confirm;
  dialog.cancel_label = "Cancel";
  return shell::plugins::ask_message(app, window, dialog);
}

Status path_open(shell::App& app, const std::string& window, std::string_view abs, bool reveal,
                 const std::optional<fs::path>& home) {
  fs::path canon = TRY(canonical(abs));
  std::string name = name_of(canon);
  // Revealing needs no dialog and skips open_class(), as it is the one action left for paths that
  // may not be opened.
  if (reveal) {
    if (headless::on()) {
      headless::skip("revealing a file in the file manager");
      return {};
    }
    // Here the user clicked to see the file: when no file manager takes it, they are told.
    if (auto shown = fsops::reveal_path_answered(canon); !shown)
      return fail(fmt::format("cannot reveal {}: {}", name, shown.error()));
    return {};
  }
  // Tested before asking, so the user is not asked to confirm something that would then be
  // refused.
  if (open_class(canon, home)) return fail(fmt::format("{} can only be revealed in the file manager, not opened from kivo", name));
  const char* how = is_dir(canon) ? "It opens in the file manager." : "It opens in its default app.";
  Prompt prompt{"Open from outside the project",
                fmt::format("Open “{}” from outside the project?\n\n{}\n\n{}", name, project::lossy(canon.string()), how),
                "Open"};
  // Declined: nothing happens, and that is no failure.
  if (!ask(app, window, prompt)) return {};
  // The dialog may have stayed open for a long time: act only on what was confirmed.
  auto again = canonical(abs);
  // A link pointed elsewhere during the dialog resolves to another path and fails the comparison.
  // The class is tested again because the same path may now hold a different kind of file.
  if (!again || !project::same_components(*again, canon) || open_class(*again, home)) return fail(changed(canon));
  if (auto opened = fsops::open_default(canon); !opened) return fail(fmt::format("cannot open {}: {}", name, opened.error()));
  return {};
}

std::optional<std::string> copy_refusal(const fs::path& source, const fs::path& dest, const std::optional<fs::path>& home) {
  // The application's own folders usually lie under a hidden one such as ".config", so this flag
  // lifts the broad and hidden tests. It does not lift the secret refusal, which must therefore
  // stay in place after them.
  bool own = kivo_data(source, home);
  if (dropopen::is_broad(source, home) && !own) return fmt::format("{} is too broad to copy into a project", name_of(source));
  if (hidden_or_system(source, home) && !own) return fmt::format("{} is in a hidden or system folder", name_of(source));
  if (auto refused = secret_paths::refusal(source, true, secret_paths::own_dirs())) return refused;
  // Copying "/w/a" into "/w/a/b" would have the copy land inside what is being copied.
  if (project::inside(source, dest)) return fmt::format("cannot copy {} into itself", source.string());
  return std::nullopt;
}

Prompt import_prompt(const fs::path& source, bool folder, const Survey& survey, const fs::path& root, std::string_view dir) {
  std::string_view trimmed = dir;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string project_name = name_of(root);
  // For the root "/w/app", the folder "src/ui/" reads "app/src/ui/" and an empty one reads "app/".
  // Trailing separators are trimmed first, as the format adds its own.
  std::string place =
      dir.empty() ? fmt::format("{}/", project_name) : fmt::format("{}/{}/", project_name, project::lossy(trimmed));
  std::string question;
  if (folder) {
    std::string count = survey.files == 1 ? std::string("1 file") : fmt::format("{} files", survey.files);
    question = fmt::format("Copy folder “{}” ({}, {}) into {}?", name_of(source), count, human_size(survey.bytes), place);
  } else {
    question = fmt::format("Copy “{}” ({}) into {}?", name_of(source), human_size(survey.bytes), place);
  }
  return Prompt{"Copy into project", fmt::format("{}\n\nFrom: {}", question, project::lossy(source.string())), "Copy"};
}

Result<std::string> copied_path(std::vector<std::string> copies) {
  if (copies.empty()) return fail("nothing was copied");
  return std::move(copies.back());
}

Result<std::optional<std::string>> import_external(shell::App& app, const std::string& window, const fs::path& root,
                                                   std::string_view dir, std::string_view abs,
                                                   const std::optional<fs::path>& home, bool agent) {
  fs::path source = TRY(canonical(abs));
  std::string_view inner = dir;
  while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
  while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  // Leading separators have to go first: joining root with "/src" would drop root and yield
  // "/src". This path serves the refusal test, while the copy itself receives dir as it was
  // passed.
  fs::path dest = inner.empty() ? root : root / std::string(inner);
  if (auto refused = copy_refusal(source, dest, home)) return fail(*refused);
  Survey weight = TRY(survey(source));
  bool folder = is_dir(source);
  // An agent's call skips only the question; the refusals, the caps and the second round of checks
  // apply to it as well. An empty optional means declined, which callers can tell apart from a
  // failure.
  if (!agent && !ask(app, window, import_prompt(source, folder, weight, root, dir))) return std::nullopt;
  // The dialog may have stayed open for a long time: copy only what was confirmed.
  auto again = canonical(abs);
  // The kind is compared too, because the question named either a folder or a file, and one may
  // have replaced the other under the same path.
  if (!again || !project::same_components(*again, source) || is_dir(*again) != folder) return fail(changed(source));
  if (auto refused = copy_refusal(source, dest, home)) return fail(*refused);
  // Only the failure matters here: a source that grew past a cap during the dialog is refused, and
  // the new figures are dropped.
  TRY(survey(source));
  return std::optional<std::string>(TRY(copied_path(TRY(dragdrop::import(root, dir, {source})))));
}

}  // namespace kivo::extref

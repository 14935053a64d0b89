// Connecting an agent and undoing exactly what was connected.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "agents/bridge.hpp"
#include "files/fsops.hpp"
#include "platform/utf8.hpp"

namespace kivo::agents::bridge {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Carries out a connect and its undo, with the manifest as the link between them. `setup` takes
// the lock, picks a route for the agent, and the route appends an Item to the shared `items` list
// for what it changed, with the backup or undo command that reverses it. `setup` then merges in
// what an earlier record still holds and saves. `remove` loads that record, has `undo_steps` turn
// it into ordered steps, newest first with commands ahead of files, performs them and saves the
// manifest last.
std::string text(const fs::path& p) {
  return utf8::lossy(p.string());
}

// stat follows links, so a link that leads nowhere counts as absent here.
bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// lstat looks at the name itself, so even a dangling link counts as present.
bool present_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::string> read_all(const fs::path& p) { return install::read_config(p); }

// The file a connection created at `path`: the file itself, or, where `path` is the user's
// link (a dotfiles folder's, dangling before kivo wrote through it), the file it leads to. Removal
// deletes that file and leaves the user's link as it was.
fs::path created_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  // canonical fails for a link that leads nowhere, and then the path itself is returned.
  // undo_steps asks only after it has read the file, when the link does resolve.
  auto real = fs::canonical(path, ec);
  return ec ? path : real;
}

std::string os_error(int e) { return fmt::format("{} (os error {})", std::strerror(e), e); }

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// One dump replaces invalid bytes with U+FFFD and the other drops them, so the two agree only when
// there were none. Backup names are kept in the JSON manifest as text, and a name that fails this
// test is exchanged for a fixed one.
bool plain_utf8(const std::string& s) {
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace) ==
         json(s).dump(-1, ' ', false, json::error_handler_t::ignore);
}

// The files kivo writes into a folder it places: what removal takes out again. Anything
// else in the folder is the user's and stays.
std::vector<std::string> placed_names(const std::string& folder) {
  std::vector<std::string> names;
  // The kind of folder is told by its last component alone, so it must stay the same as the name
  // claude_setup gives the marketplace folder.
  if (fs::path(folder).filename() == "claude-marketplace") {
    // Only `rel` is taken from the result, so the exe passed here does not matter to the contents
    // that are thrown away.
    for (const auto& f : marketplace_files("kivo")) names.push_back(f.rel);
  } else {
    names.push_back("SKILL.md");
  }
  return names;
}

// Removes kivo's files from `folder`, then the sub-folders they emptied and the folder
// itself when nothing else is left in it.
std::expected<void, std::string> remove_placed(const fs::path& folder) {
  std::error_code ec;
  std::set<fs::path> parents;
  for (const auto& rel : placed_names(folder.string())) {
    fs::path file = folder / rel;
    // A file that is already gone is no error, as the user may have deleted it first.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
      return std::unexpected(fmt::format("cannot remove {}: {}", folder.string(), os_error(errno)));
    // Collects each folder level between the file and `folder`: for "a/b/c" that is folder/a/b and
    // folder/a.
    for (fs::path p = fs::path(rel).parent_path(); !p.empty(); p = p.parent_path()) parents.insert(folder / p);
  }
  std::vector<fs::path> ordered(parents.begin(), parents.end());
  // A nested folder's path is longer than its parent's, so sorting by length, longest first,
  // empties children before their parents.
  std::sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() > b.string().size();
  });
  // rmdir refuses a folder that still has something in it. That refusal is what keeps the user's
  // own files, so its result is ignored on purpose.
  for (const auto& p : ordered) ::rmdir(p.c_str());
  ::rmdir(folder.c_str());
  (void)ec;
  return {};
}

// The pointer leads into `prior`, so that record must outlive it and stay unmodified while it is
// in use.
const FileItem* prior_file(const Record* prior, const std::string& key) {
  if (!prior) return nullptr;
  for (const auto& item : prior->items)
    if (auto f = std::get_if<FileItem>(&item); f && f->path == key) return f;
  return nullptr;
}

const DirItem* prior_dir(const Record* prior, const std::string& key) {
  if (!prior) return nullptr;
  for (const auto& item : prior->items)
    if (auto d = std::get_if<DirItem>(&item); d && d->path == key) return d;
  return nullptr;
}

}  // namespace

Done write_file(const fs::path& path, std::string_view bytes, std::optional<std::uint32_t> mode) {
  if (auto w = fsops::atomic_write(path, bytes, mode); !w)
    return std::unexpected(fmt::format("cannot write {}: {}", path.string(), w.error().message()));
  return {};
}

// Must be called before anything is written, while the gaps are still visible. The result holds
// the absent ancestors, outermost first, and not `path` itself: for /h/u/.x/y/f with only /h/u
// present it is /h/u/.x, /h/u/.x/y. Removal later tries to delete just these.
std::vector<std::string> missing_dirs(const fs::path& path) {
  std::vector<std::string> out;
  for (fs::path p = path.parent_path(); !p.empty() && !present(p); p = p.parent_path()) {
    out.push_back(text(p));
    if (p == p.parent_path()) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Only picks a free name and creates nothing. Leading dots are stripped so that the backup is not
// buried in the middle of a name as "..": ".claude.json" gives "<id>-<ms>-claude.json". Two
// backups in the same millisecond get "-2", "-3" and so on.
fs::path backup_target(const fs::path& root, Agent agent, const std::string& name) {
  const fs::path dir = root / "backups";
  std::string stripped = name;
  while (!stripped.empty() && stripped.front() == '.') stripped.erase(0, 1);
  const std::string base = fmt::format("{}-{}-{}", install::id(agent), now_ms(), stripped);
  fs::path candidate = dir / base;
  for (int n = 2; present_nofollow(candidate); ++n) candidate = dir / fmt::format("{}-{}", base, n);
  return candidate;
}

// Merges into `to`: files with the same name are overwritten and other entries there stay. Removal
// depends on this when it copies a backup over a folder that still holds the user's additions. It
// stops at the first error, leaving what was copied so far.
Done copy_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(ec.message());
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = to / it->path().filename();
    auto st = it->symlink_status(ec);
    if (ec) return std::unexpected(ec.message());
    // Links are recreated as links and not followed, so the copy neither pulls in outside content
    // nor loops on a link to a parent folder.
    if (fs::is_symlink(st)) {
      auto link = fs::read_symlink(it->path(), ec);
      if (ec) return std::unexpected(ec.message());
      // create_symlink fails if the name exists, so an older entry is taken away first. Its error
      // code is overwritten by the next call, which reports any real trouble.
      fs::remove(target, ec);
      fs::create_symlink(link, target, ec);
      if (ec) return std::unexpected(ec.message());
    } else if (fs::is_directory(st)) {
      if (auto r = copy_dir(it->path(), target); !r) return r;
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return std::unexpected(ec.message());
      fs::permissions(target, st.permissions(), ec);
      if (ec) return std::unexpected(ec.message());
    }
  }
  // A failed open or increment ends the loop with `ec` set, so this check is what tells a broken
  // listing from a finished one.
  if (ec) return std::unexpected(ec.message());
  return {};
}

Done connect_dir(Agent agent, const fs::path& root, const fs::path& folder, const std::vector<PlacedFile>& files,
                 const Manifest& manifest, const Record* prior, std::vector<Item>& items) {
  const std::string key = text(folder);
  std::optional<std::string> backup;
  std::vector<std::string> dirs;
  // On a reconnect the folder holds kivo's own files, so the first backup and folder list are
  // carried over. A fresh backup here would save kivo's output as if it were the user's original.
  if (auto d = prior_dir(prior, key)) {
    backup = d->backup;
    dirs = d->dirs;
  } else if (!manifest.others_with_dir(std::string(install::id(agent)), key).empty() || !present(folder)) {
    dirs = missing_dirs(folder);
  } else {
    std::string name = folder.filename().string();
    if (!plain_utf8(name)) name = "dir";
    fs::path target = backup_target(root, agent, name);
    if (auto c = copy_dir(folder, target); !c)
      return std::unexpected(fmt::format("cannot back up {}: {}", folder.string(), c.error()));
    backup = text(target);
  }
  // The folder is rebuilt from nothing, so files of an earlier bundle that are no longer in
  // `files` do not linger. This has to come after the backup above.
  if (present(folder)) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return std::unexpected(fmt::format("cannot replace {}: {}", folder.string(), ec.message()));
  }
  for (const auto& f : files)
    if (auto w = write_file(folder / f.rel, f.bytes, f.mode); !w) return w;
  items.push_back(DirItem{key, backup, dirs});
  return {};
}

Done connect_skill(Agent agent, const Paths& paths, const Manifest& manifest, const Record* prior,
                   std::vector<Item>& items) {
  auto dir = skill_dir(paths, agent);
  // An agent without a skill folder is a success with no item recorded, so callers need not test
  // for it.
  if (!dir) return {};
  return connect_dir(agent, paths.bridge_dir, *dir, {{"SKILL.md", skill_text(), 0644}}, manifest, prior, items);
}

// Notes the state of the file before installing, because afterwards it can no longer be told
// whether kivo created it. The item is appended only once the install has succeeded, with the
// digest of the result, which removal compares to detect later edits.
Text connect_config(Agent agent, const Paths& paths, const std::string& exe, const Record* prior,
                    std::vector<Item>& items) {
  const fs::path& file = paths.config_file(agent);
  const std::string key = text(file);
  bool created = false;
  std::optional<std::string> backup;
  std::vector<std::string> dirs;
  // The user changed the file since kivo last wrote it: the earlier backup predates those
  // changes, so putting it back on removal would lose them.
  bool changed_since = false;
  // A reconnect keeps the first record's answers: the file now has kivo's entry in it, so a new
  // backup would not be the user's original.
  if (auto f = prior_file(prior, key)) {
    created = f->created;
    backup = f->backup;
    dirs = f->dirs;
    auto now = read_all(file);
    // If the file has been deleted since, this stays false and the install simply starts afresh.
    changed_since = now && sha(*now) != f->sha;
  } else if (auto bytes = read_all(file); !bytes) {
    created = true;
    dirs = missing_dirs(file);
  } else {
    std::string name = file.filename().string();
    if (!plain_utf8(name)) name = "config";
    fs::path target = backup_target(paths.bridge_dir, agent, name);
    // Mode 0600 keeps the copy readable by its owner only, whatever the original allowed, since
    // agent configuration can hold private settings.
    if (auto w = fsops::atomic_write(target, *bytes, 0600); !w)
      return std::unexpected(fmt::format("cannot back up {}: {}", file.string(), w.error().message()));
    backup = text(target);
  }
  // The backup was made above and is recorded in the manifest, so the installer is told not to
  // make one of its own.
  Paths quiet = paths;
  quiet.backups = false;
  auto message = install::install(agent, quiet, exe);
  if (!message) return message;
  // A digest no file can have makes removal take only kivo's entry out and leave the rest,
  // as for a file changed after the connect; the original stays kept at the backup.
  std::string digest = sha(read_all(file).value_or(""));
  // The mark lasts: on the next connect the stored "changed:" value again differs from the file's
  // real digest, so changed_since comes out true once more.
  if (changed_since) digest = "changed:" + digest;
  items.push_back(FileItem{key, created, backup, std::move(digest), dirs});
  return message;
}

ojson Outcome::to_json() const {
  ojson j;
  j["agent"] = agent;
  j["message"] = message;
  j["restart"] = restart;
  // The key is present even without a link, holding null, so readers can rely on its being there.
  j["link"] = link ? ojson(*link) : ojson(nullptr);
  j["first"] = first;
  return j;
}

namespace {

// What a route reports back to setup. `via` is stored in the record, while `items` travels
// separately so that it survives a route that fails.
struct Work {
  std::string message;
  std::string via = "mcp";
  std::optional<std::string> link;
};

// The configuration goes first. If the skill then fails, the configuration item is already in
// `items`, and setup saves it so that the change can still be undone.
std::expected<Work, std::string> codex_like(Agent agent, const Paths& paths, const std::string& exe,
                                            const Manifest& manifest, const Record* prior, std::vector<Item>& items) {
  Work w;
  auto m = connect_config(agent, paths, exe, prior, items);
  if (!m) return std::unexpected(m.error());
  w.message = *m;
  if (auto s = connect_skill(agent, paths, manifest, prior, items); !s) return std::unexpected(s.error());
  return w;
}

// Three roads. Without the `claude` program an existing configuration file is edited directly, and
// with neither one it is an error. With the program, the plugin is tried first, and if that fails
// its traces are taken back and the MCP entry is added by command.
std::expected<Work, std::string> claude_setup(const Paths& paths, const std::string& exe, const Manifest& manifest,
                                              const Record* prior, std::vector<Item>& items) {
  const Agent agent = Agent::ClaudeCode;
  if (!paths.which("claude")) {
    if (!present(paths.claude_code_config))
      return std::unexpected(
          std::string("Claude Code was not found on this computer. Install it, or copy the setup command."));
    return codex_like(agent, paths, exe, manifest, prior, items);
  }
  // Undoes the commands of the earlier connect, newest first, so the ones below do not run into
  // their own leftovers. Failures are collected here and dropped, as the user may have removed the
  // plugin already.
  std::vector<std::string> ignored;
  if (prior)
    for (auto it = prior->items.rbegin(); it != prior->items.rend(); ++it)
      if (auto c = std::get_if<CommandItem>(&*it)) run_undo(paths, c->undo, ignored);
  // Read after the undo above on purpose: that undo can put back an entry an earlier connect had
  // removed, and it must be seen again here to be recorded again. It must also precede the removal
  // below, which would leave nothing to read.
  const auto legacy = legacy_claude_entry(paths.claude_code_config);
  const fs::path market = paths.bridge_dir / "claude-marketplace";
  if (auto d = connect_dir(agent, paths.bridge_dir, market, marketplace_files(exe), manifest, prior, items); !d)
    return std::unexpected(d.error());
  std::optional<std::string> failure;
  const Argv add{"claude", "plugin", "marketplace", "add", text(market)};
  const Argv add_undo{"claude", "plugin", "marketplace", "remove", "kivo"};
  if (auto r = command(paths, add, add_undo, items); !r) {
    // "Already" added counts as success. The item is then recorded here, so that removal
    // unregisters the marketplace in this case too.
    if (lower(r.error()).find("already") != std::string::npos) items.push_back(CommandItem{add, add_undo});
    else failure = r.error();
  }
  if (!failure)
    if (auto r = command(paths, {"claude", "plugin", "install", "kivo@kivo"}, {"claude", "plugin", "uninstall", "kivo@kivo"},
                         items);
        !r)
      failure = r.error();
  if (!failure) {
    // The plugin brings its own MCP server, so the separate entry is taken out. This is best
    // effort: a failure does not fail the connect. The undo is the command that adds the old entry
    // again.
    if (legacy) (void)command(paths, {"claude", "mcp", "remove", "--scope", "user", "kivo"}, *legacy, items);
    return Work{"Connected: Claude Code has the kivo plugin (MCP server, skill, SessionStart hook) in every project.",
                "plugin", std::nullopt};
  }
  // The plugin road failed: take back what it did, then connect the MCP entry directly.
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (auto c = std::get_if<CommandItem>(&*it)) run_undo(paths, c->undo, ignored);
  // These commands have just been undone; left in the list, they would be undone a second time at
  // removal.
  std::erase_if(items, [](const Item& i) { return std::holds_alternative<CommandItem>(i); });
  std::error_code ec;
  fs::remove_all(market, ec);
  const std::string market_key = text(market);
  // The marketplace folder is gone, so its item must go too. Other items stay.
  std::erase_if(items, [&](const Item& i) {
    auto d = std::get_if<DirItem>(&i);
    return d && d->path == market_key;
  });
  const Argv remove_entry{"claude", "mcp", "remove", "--scope", "user", "kivo"};
  // Undo runs backwards, so the order of items matters here. Recorded as remove-old then add-new,
  // removal first takes kivo's new entry out and then adds the old one back; the other way round
  // the old one would be deleted.
  if (legacy)
    if (run(paths, remove_entry)) items.push_back(CommandItem{remove_entry, *legacy});
  // Both errors are reported, since the earlier plugin failure is the reason this road was tried
  // at all.
  if (auto r = command(paths, {"claude", "mcp", "add", "--scope", "user", "kivo", "--", exe, "mcp"}, remove_entry, items);
      !r)
    return std::unexpected(fmt::format("{} (the plugin install failed too: {})", r.error(), *failure));
  if (auto s = connect_skill(agent, paths, manifest, prior, items); !s) return std::unexpected(s.error());
  return Work{"Connected: Claude Code can use kivo (MCP server and skill; this Claude Code has no plugins, so no hook).",
              "mcp", std::nullopt};
}

}  // namespace

// The lock is held from the plan to the save, so the manifest cannot change under it through
// another connect or removal. Whatever the route managed to do is recorded even when it fails,
// which lets a later remove clean up a half-finished connect.
std::expected<Outcome, std::string> setup(Agent agent, const Paths& paths, const std::string& exe) {
  ManifestLock lock(paths.bridge_dir);
  Plan p = plan(agent, paths, exe);
  if (p.blocker) return std::unexpected(*p.blocker);
  auto loaded = Manifest::load(paths);
  if (!loaded) return std::unexpected(loaded.error());
  Manifest manifest = std::move(*loaded);
  const std::string key(install::id(agent));
  // Taken before this agent is added: true only if no agent at all was on record.
  const bool first = manifest.agents.empty();
  std::optional<Record> previous;
  // A copy, because the entry in the map is overwritten below while `prior` and the merge still
  // read the old one.
  if (auto r = manifest.agents.find(key); r != manifest.agents.end()) previous = r->second;
  const Record* prior = previous ? &*previous : nullptr;
  std::vector<Item> items;
  std::expected<Work, std::string> work = std::unexpected(std::string());
  switch (agent) {
    case Agent::ClaudeCode: work = claude_setup(paths, exe, manifest, prior, items); break;
    case Agent::Cursor:
    case Agent::VsCode:
      // When read_cfg gives a value, the configuration is left alone: only the skill is placed and
      // the user gets a link to open. Otherwise the case falls through and the configuration is
      // written as for Codex.
      if (read_cfg(paths.config_file(agent))) {
        Work w;
        w.link = install::install_link(agent, exe);
        w.message = fmt::format("Skill installed. Open the link to let {} install the kivo MCP server.", install::name(agent));
        if (auto s = connect_skill(agent, paths, manifest, prior, items); !s) work = std::unexpected(s.error());
        else work = w;
        break;
      }
      [[fallthrough]];
    case Agent::Codex:
    case Agent::OpenCode:
    case Agent::Gemini: work = codex_like(agent, paths, exe, manifest, prior, items); break;
    case Agent::ClaudeDesktop: {
      // Configuration only: this agent gets no skill here.
      auto m = connect_config(agent, paths, exe, prior, items);
      if (m) work = Work{*m, "mcp", std::nullopt};
      else work = std::unexpected(m.error());
      break;
    }
  }
  // Files and folders of the earlier record that this run did not remake stay listed, so
  // removal still puts the user's originals back.
  if (previous) {
    std::vector<Item> kept;
    for (const auto& item : previous->items) {
      bool keep = false;
      // Example: the first setup of Cursor creates its configuration file, and the next one finds
      // it and only remakes the skill. The file's item is not in the new list, so it is carried
      // over; without this, removal would forget the file. Command items are not carried over.
      if (auto f = std::get_if<FileItem>(&item))
        keep = std::none_of(items.begin(), items.end(), [&](const Item& i) {
          auto g = std::get_if<FileItem>(&i);
          return g && g->path == f->path;
        });
      else if (auto d = std::get_if<DirItem>(&item))
        keep = std::none_of(items.begin(), items.end(), [&](const Item& i) {
          auto e = std::get_if<DirItem>(&i);
          return e && e->path == d->path;
        });
      if (keep) kept.insert(kept.begin(), item);
    }
    // Carried-over items go in front, so the backward undo reaches them after those of this run.
    items.insert(items.begin(), kept.begin(), kept.end());
  }
  if (!work) {
    if (!items.empty()) {
      // The earlier version and bundle are kept, because a failed run must not be recorded as
      // having installed the current ones.
      manifest.agents[key] = Record{now_ms(), exe, "mcp", items, previous ? previous->version : "",
                                    previous ? previous->bundle : ""};
      if (auto s = manifest.save(paths.bridge_dir); !s) return std::unexpected(s.error());
    }
    return std::unexpected(work.error());
  }
  // A route can succeed without changing anything itself, for instance with just a link to open;
  // then no record is written and an existing one stays as it is.
  if (!items.empty()) {
    manifest.agents[key] = Record{now_ms(), exe, work->via, items, std::string(install::kVersion), bundle_id()};
    if (auto s = manifest.save(paths.bridge_dir); !s) return std::unexpected(s.error());
  }
  Outcome o;
  o.agent = key;
  o.message = work->message;
  // The wording changes only if the recorded bundle differs from the present one. Claude Desktop
  // is left out, as its route places only configuration. The 10 is the length of "Connected:".
  if (previous && agent != Agent::ClaudeDesktop && previous->bundle != bundle_id())
    if (auto at = o.message.find("Connected:"); at != std::string::npos) o.message.replace(at, 10, "Updated:");
  o.restart = restart_text(agent);
  o.link = work->link;
  o.first = first;
  return o;
}

// Changes `manifest` as it goes: the agent's record is taken out, and a shared folder's backup may
// pass to another agent. The caller must save it after carrying out the steps, or discard it for a
// preview. nullopt means there is no record, which is different from a record with no steps.
std::optional<std::vector<Undo>> undo_steps(Manifest& manifest, Agent agent) {
  const std::string key(install::id(agent));
  auto found = manifest.agents.find(key);
  if (found == manifest.agents.end()) return std::nullopt;
  Record record = std::move(found->second);
  manifest.agents.erase(found);
  std::vector<Undo> steps;
  // Commands come before all file steps, so an agent's program can still read the files it needs,
  // such as the marketplace folder, while it unregisters them.
  for (auto it = record.items.rbegin(); it != record.items.rend(); ++it)
    if (auto c = std::get_if<CommandItem>(&*it); c && !c->undo.empty()) steps.push_back(UndoRun{c->undo});
  std::vector<std::string> cleanup;
  for (auto it = record.items.rbegin(); it != record.items.rend(); ++it) {
    if (auto f = std::get_if<FileItem>(&*it)) {
      auto bytes = read_all(f->path);
      // Unchanged with a backup: restore it. Changed in any way, including a "changed:" digest:
      // remove only kivo's entry, as restoring would lose the user's edits. Unchanged and created
      // by kivo: delete. If the file is gone, nothing is done to it, and only the folders kivo
      // created are considered.
      const bool unchanged = bytes && sha(*bytes) == f->sha;
      if (bytes && unchanged && f->backup) {
        steps.push_back(UndoRestore{f->path, *f->backup});
      } else if (bytes && !unchanged) {
        steps.push_back(UndoRemoveEntry{f->path, f->backup});
      } else if (!f->backup && f->created) {
        if (bytes) steps.push_back(UndoDelete{text(created_file(f->path))});
        cleanup.insert(cleanup.end(), f->dirs.begin(), f->dirs.end());
      }
    } else if (auto d = std::get_if<DirItem>(&*it)) {
      // This agent's record is already erased, so the list names only other agents that still use
      // the folder.
      auto others = manifest.others_with_dir(key, d->path);
      if (!others.empty()) {
        Record& heir = manifest.agents[others.front()];
        for (auto& item : heir.items)
          if (auto h = std::get_if<DirItem>(&item); h && h->path == d->path) {
            // The heir takes over the original. If Codex backed up a shared folder as B and Gemini
            // joined later without a backup, removing Codex keeps the folder and gives B to
            // Gemini; removing Gemini then puts B back. An heir's own backup is not replaced.
            if (!h->backup) h->backup = d->backup;
            h->dirs.insert(h->dirs.end(), d->dirs.begin(), d->dirs.end());
          }
        steps.push_back(UndoKeep{d->path, others.front()});
      } else {
        steps.push_back(UndoPutBack{d->path, d->backup});
        // With a backup the folder existed before kivo, and so did its parents, so there is
        // nothing to clean up.
        if (!d->backup) cleanup.insert(cleanup.end(), d->dirs.begin(), d->dirs.end());
      }
    }
  }
  if (!cleanup.empty()) {
    // Longest path first, so /a/b/c is tried before /a/b, which can only be removed once it is
    // empty.
    std::stable_sort(cleanup.begin(), cleanup.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::vector<std::string> unique;
    // Several items can list the same parent, and inheriting adds more repeats; the first of each
    // is kept, which preserves the order.
    for (const auto& d : cleanup)
      if (std::find(unique.begin(), unique.end(), d) == unique.end()) unique.push_back(d);
    steps.push_back(UndoRemoveDirs{unique});
  }
  return steps;
}

// Only describes a step; `remove` below performs it, so the two must be changed together. The last
// branch serves UndoRemoveDirs by elimination, so a new kind of step needs its own branch before
// it.
std::string undo_text(const Undo& step) {
  return std::visit(
      [](const auto& s) -> std::string {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, UndoRun>) {
          std::string j;
          for (std::size_t i = 0; i < s.argv.size(); ++i) j += (i ? " " : "") + s.argv[i];
          return "run " + j;
        } else if constexpr (std::is_same_v<T, UndoRestore>) {
          return fmt::format("restore {} from {}", s.path, s.backup);
        } else if constexpr (std::is_same_v<T, UndoDelete>) {
          return fmt::format("delete {} (kivo created it)", s.path);
        } else if constexpr (std::is_same_v<T, UndoRemoveEntry>) {
          if (s.backup)
            return fmt::format(
                "remove kivo's entry from {} (changed since kivo connected it; the original stays at {})", s.path,
                *s.backup);
          return fmt::format("remove kivo's entry from {}", s.path);
        } else if constexpr (std::is_same_v<T, UndoKeep>) {
          auto a = install::parse(s.agent);
          std::string n = a ? std::string(install::name(*a)) : s.agent;
          return fmt::format("keep {}: {} still uses it (removing {} puts back what was there)", s.path, n, n);
        } else if constexpr (std::is_same_v<T, UndoPutBack>) {
          if (s.backup) return fmt::format("put back {} as it was before kivo (from {})", s.path, *s.backup);
          return fmt::format("delete {} (kivo created it)", s.path);
        } else {
          std::string j;
          for (std::size_t i = 0; i < s.dirs.size(); ++i) j += (i ? ", " : "") + s.dirs[i];
          return "delete the folders kivo created, if empty: " + j;
        }
      },
      step);
}

Text remove(Agent agent, const Paths& paths) {
  ManifestLock lock(paths.bridge_dir);
  auto loaded = Manifest::load(paths);
  if (!loaded) return std::unexpected(loaded.error());
  Manifest manifest = std::move(*loaded);
  auto steps = undo_steps(manifest, agent);
  // No record means no backups or items to go by, so the installer's own uninstall is used, with
  // the caller's backup setting unchanged.
  if (!steps) return install::uninstall(agent, paths);
  Paths quiet = paths;
  quiet.backups = false;
  std::vector<std::string> notes;
  bool put_back = false;
  // UndoKeep has no branch, since keeping the folder takes no action; its effect is in the
  // manifest saved below.
  for (const auto& step : *steps) {
    if (auto r = std::get_if<UndoRun>(&step)) {
      run_undo(paths, r->argv, notes);
    } else if (auto r = std::get_if<UndoRestore>(&step)) {
      auto bytes = read_all(r->backup);
      if (!bytes) return std::unexpected(fmt::format("cannot read the backup {}: {}", r->backup, os_error(errno)));
      std::optional<std::uint32_t> mode;
      struct stat st {};
      // Restoring keeps the permissions the file has now. If it cannot be looked up, `mode` stays
      // empty.
      if (::stat(r->path.c_str(), &st) == 0) mode = st.st_mode & 0777;
      // Put back through a link as it was written through one: the link stays.
      if (auto w = fsops::atomic_write_through(r->path, *bytes, mode); !w)
        return std::unexpected(fmt::format("cannot restore {}: {}", r->path, w.error().message()));
      ::unlink(r->backup.c_str());
      put_back = true;
    } else if (auto r = std::get_if<UndoDelete>(&step)) {
      ::unlink(r->path.c_str());
    } else if (auto r = std::get_if<UndoRemoveEntry>(&step)) {
      // `quiet` stops the uninstall from making another backup; the original already sits at the
      // recorded one.
      if (auto u = install::uninstall(agent, quiet); !u) return std::unexpected(u.error());
      if (r->backup)
        notes.push_back(fmt::format(
            "{} changed after kivo connected it, so only kivo's entry was removed; the original is kept at {}", r->path,
            *r->backup));
    } else if (auto r = std::get_if<UndoPutBack>(&step)) {
      // Only kivo's own files go: anything the user added to the folder since stays.
      if (present(r->path))
        if (auto gone = remove_placed(r->path); !gone) return std::unexpected(gone.error());
      if (r->backup) {
        // Copies over what is left after kivo's files went, so the user's later additions survive
        // beside the restored originals. The backup is deleted only once the copy has succeeded.
        if (auto c = copy_dir(*r->backup, r->path); !c)
          return std::unexpected(fmt::format("cannot restore {}: {}", r->path, c.error()));
        std::error_code ec;
        fs::remove_all(*r->backup, ec);
        put_back = true;
      }
    } else if (auto r = std::get_if<UndoRemoveDirs>(&step)) {
      // rmdir removes empty folders only, so one the user has since put something in stays,
      // without an error.
      for (const auto& d : r->dirs) ::rmdir(d.c_str());
    }
  }
  // Saved last: each error return above leaves the record on disk, so the agent still counts as
  // connected by kivo and removal can be tried again.
  if (auto s = manifest.save(paths.bridge_dir); !s) return std::unexpected(s.error());
  std::string message = fmt::format("Removed: {} no longer has what kivo installed{}.", install::name(agent),
                                    put_back ? "; what was there before is back" : "");
  for (const auto& n : notes) message += "\n" + n;
  return message;
}

}  // namespace kivo::agents::bridge

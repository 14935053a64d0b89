// Opening, closing, watching and listing projects. A root is held per window; the first
// window to open it starts its watcher in the background, the last one to let go stops it.
#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "files/app_state.hpp"
#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "files/project.hpp"
#include "files/watcher.hpp"
#include "git/git.hpp"
#include "platform/diag.hpp"
#include "platform/json/json.hpp"
#include "schemes/schemes.hpp"

namespace kivo::core_cmds {
namespace fs = std::filesystem;

Result<std::shared_ptr<AppState>> app_state(const shell::Invocation& call) {
  auto state = call.app ? call.app->try_state<AppState>() : nullptr;
  if (!state) return fail("application state is not ready");
  // The asset scheme's requests do not name their application; keep it pointed at the
  // registry the commands use.
  assets::attach(state);
  return state;
}

Result<Target> target(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto path = TRY(required<std::string>(call, "path"));
  return Target{std::move(root), std::move(path), {}};
}

Status resolve_root(const shell::Invocation& call, Target& t, Lookup lookup) {
  auto state = TRY(app_state(call));
  t.folder = TRY(lookup == Lookup::File ? state->root_file(t.root, t.path) : state->root(t.root));
  return {};
}

nlohmann::ordered_json listing_json(const project::Listing& listing) {
  using OJson = nlohmann::ordered_json;
  OJson entries = OJson::array();
  auto& list = entries.get_ref<OJson::array_t&>();
  list.reserve(listing.entries.size());
  for (const auto& e : listing.entries) {
    OJson o = {{"path", e.path}, {"name", e.name}, {"isDir", e.is_dir}, {"kind", e.kind}, {"size", e.size}};
    if (e.ignored) o["ignored"] = true;
    if (e.lazy) o["lazy"] = true;
    list.push_back(std::move(o));
  }
  return OJson{{"entries", std::move(entries)}, {"truncated", listing.truncated}};
}

namespace {

// A whole-project listing is written by several threads, each taking a run of entries of
// at least this many; smaller listings are written in one go.
constexpr std::size_t kEntriesPerWriter = 8192;
// More writers than this gain little next to copying their parts together.
constexpr std::size_t kMaxWriters = 8;

// Writes entries [from, to) as members of the entries array, each but the very first
// preceded by a comma.
void write_entries(std::string& out, const std::vector<project::FileEntry>& entries, std::size_t from,
                   std::size_t to) {
  // About 90 bytes an entry; one allocation for a typical run.
  out.reserve(out.size() + (to - from) * 96);
  char number[24];
  for (std::size_t i = from; i < to; ++i) {
    const auto& e = entries[i];
    if (i > 0) out.push_back(',');
    // Path, name, isDir, kind and size, then the marks an entry has.
    out += "{\"path\":";
    json::append_string(out, e.path);
    out += ",\"name\":";
    json::append_string(out, e.name);
    out += e.is_dir ? ",\"isDir\":true,\"kind\":" : ",\"isDir\":false,\"kind\":";
    json::append_string(out, e.kind);
    out += ",\"size\":";
    auto [end, ec] = std::to_chars(number, number + sizeof number, e.size);
    out.append(number, end);
    if (e.ignored) out += ",\"ignored\":true";
    if (e.lazy) out += ",\"lazy\":true";
    out.push_back('}');
  }
}

}  // namespace

std::string listing_text(const project::Listing& listing) {
  const auto& entries = listing.entries;
  const std::size_t writers = std::clamp<std::size_t>(entries.size() / kEntriesPerWriter, 1, kMaxWriters);
  const std::size_t per = (entries.size() + writers - 1) / writers;
  std::string out;
  out.reserve(48 + entries.size() * 96);
  out += "{\"entries\":[";
  std::vector<std::string> parts(writers - 1);
  // A writer that fails (out of memory) fails the whole answer, as writing in one go would.
  std::vector<std::exception_ptr> failures(writers - 1);
  std::vector<std::thread> threads;
  threads.reserve(parts.size());
  for (std::size_t w = 1; w < writers; ++w)
    threads.emplace_back([&, w] {
      try {
        write_entries(parts[w - 1], entries, std::min(w * per, entries.size()),
                      std::min((w + 1) * per, entries.size()));
      } catch (...) {
        failures[w - 1] = std::current_exception();
      }
    });
  std::exception_ptr own;
  try {
    write_entries(out, entries, 0, std::min(per, entries.size()));
  } catch (...) {
    own = std::current_exception();
  }
  for (auto& t : threads) t.join();
  if (own) std::rethrow_exception(own);
  for (auto& f : failures)
    if (f) std::rethrow_exception(f);
  std::size_t total = out.size() + 24;
  for (const auto& p : parts) total += p.size();
  out.reserve(total);
  for (const auto& p : parts) out += p;
  out += listing.truncated ? "],\"truncated\":true}" : "],\"truncated\":false}";
  return out;
}

void announce_fs_changed(shell::App& app, const watcher::FsChanged& change) {
  app.emit_ordered(kFsChanged, kivo::json::parse_text<nlohmann::ordered_json>(watcher::to_json(change)));
}

void start_watcher(shell::App& app, const std::string& root, std::shared_ptr<git::RepoLayoutCache> repos) {
  auto state = app.try_state<AppState>();
  if (!state) return;
  std::string text = project::lossy(root);
  shell::App* target = &app;

  watcher::Sinks sinks;
  sinks.changed = [target](const watcher::FsChanged& change) { announce_fs_changed(*target, change); };
  sinks.git_changed = [target, text] { target->emit(kGitChanged, Json{{"root", text}}); };
  // The watcher must not keep a closed project's cache alive.
  sinks.invalidate_layout = [weak = std::weak_ptr<git::RepoLayoutCache>(repos)] {
    if (auto cache = weak.lock()) cache->invalidate();
  };

  auto started = watcher::start(fs::path(root), text, state->own_writes(), std::move(sinks));
  if (!started) {
    diag::warn("{} ({}): the project opens without live updates", started.error(), text);
    watcher::FsChanged notice;
    notice.root = text;
    notice.unwatched = started.error();
    announce_fs_changed(app, notice);
    return;
  }
  auto installed = state->install_watcher(root, repos, *started);
  // Not installed: the root was closed, or closed and opened again under a new cache, or
  // already watched. Dropping our handle stops this watcher.
  if (!installed.installed) return;
  repos->invalidate();
  if (installed.was_listed) {
    // A listing was served before live updates ran; whatever changed in between is only
    // caught by listing again.
    watcher::FsChanged notice;
    notice.root = text;
    notice.rescan = true;
    announce_fs_changed(app, notice);
  }
}

namespace {

// The canonical form of a folder that may be opened as a project, worked out on the
// blocking pool.
Result<std::string> canonical_root(const std::string& path) {
  return blocking([path]() -> Result<std::string> { return TRY(project::validate_root(path)).string(); });
}

}  // namespace

Result<Reply> project_open(const shell::Invocation& call) {
  auto path = TRY(required<std::string>(call, "path"));
  auto state = TRY(app_state(call));
  auto canonical = TRY(canonical_root(path));
  std::string key = state->open_alias(canonical);
  if (auto repos = state->hold(key, call.window)) {
    runtime::spawn_blocking([app = call.app, key, repos] { start_watcher(*app, key, repos); });
  }
  auto info = project::info_for(fs::path(key));
  return shell::ordered_reply(nlohmann::ordered_json{{"root", info.root}, {"name", info.name}});
}

Result<Reply> project_close(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto state = TRY(app_state(call));
  if (auto removed = state->release(root, call.window)) {
    std::vector<OpenProject> gone;
    gone.push_back(std::move(*removed));
    removed.reset();
    // Stopping a watcher waits for its threads: never on the runtime's workers. A failure
    // here changes nothing for the caller: the project is closed either way.
    (void)blocking([gone = std::move(gone)]() mutable -> Result<Json> {
      dispose_projects(std::move(gone));
      return Json(nullptr);
    });
  }
  return Json(nullptr);
}

Result<Reply> project_list(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto state = TRY(app_state(call));
  auto folder = TRY(state->root_for_listing(root));
  // Every call walks the tree again: nothing of one listing is kept for the next.
  return blocking([folder]() -> Result<Reply> {
    auto listing = std::make_shared<project::Listing>(project::list(fs::path(folder)));
    std::string text = listing_text(*listing);
    // Freeing tens of thousands of entries takes milliseconds the caller need not wait for.
    runtime::spawn_blocking([listing = std::move(listing)] {});
    return shell::JsonText{std::move(text)};
  });
}

Result<Reply> project_list_dir(const shell::Invocation& call) {
  auto root = TRY(required<std::string>(call, "root"));
  auto path = TRY(required<std::string>(call, "path"));
  auto state = TRY(app_state(call));
  auto folder = TRY(state->root(root));
  return text_reply(blocking([folder, path]() -> Result<std::string> {
                watcher::IgnoreMatcher matcher(folder);
                auto listing = TRY(project::list_dir(fs::path(folder), path, matcher));
                return listing_text(listing);
              }));
}

Result<Reply> project_canonical(const shell::Invocation& call) {
  auto path = TRY(required<std::string>(call, "path"));
  auto state = TRY(app_state(call));
  auto canonical = TRY(canonical_root(path));
  return Json(Json(project::lossy(state->open_alias(canonical))));
}

}  // namespace kivo::core_cmds

#include "files/external/openfile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "base/headless.hpp"
#include "files/app_state.hpp"
#include "files/external/default_apps.hpp"
#include "files/external/extref.hpp"
#include "files/fsops.hpp"
#include "files/project.hpp"
#include "files/secret_paths.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/shell/dialogs.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::openfile {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::string text_of(const fs::path& p) { return project::lossy(p.native()); }

// The components of a path, without the empty ones that a trailing or repeated separator
// leaves; "." and ".." are kept as they stand, since a name below a link is not the name the
// link's parent would give.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p)
    if (!part.empty()) out.push_back(part);
  return out;
}

// Paths compare component by component: "/a//b/" equals "/a/b", "/a/../b" does not equal "/b".
bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// The components of `path` after those of `root`, when it lies strictly below it.
std::optional<std::vector<fs::path>> below(const fs::path& root, const fs::path& path) {
  auto r = components(root), p = components(path);
  if (p.size() <= r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
  return std::vector<fs::path>(p.begin() + static_cast<std::ptrdiff_t>(r.size()), p.end());
}

Result<fs::path> canonical_of(const std::string& path) {
  std::error_code ec;
  fs::path c = fs::canonical(fs::path(path), ec);
  if (ec) return fail(fmt::format("can't open {}: {}", path, ec.message()));
  return c;
}

// Holds a call that is answered later, by whichever thread has the answer; the first answer
// counts. A keeper let go without an answer (its job was dropped) answers that the job failed.
class Keeper {
 public:
  explicit Keeper(const shell::Invocation& call) {
    call_.name = call.name;
    call_.window = call.window;
    call_.app = call.app;
    call_.responder = call.responder;
    call_.hold = call.hold;
  }
  ~Keeper() {
    if (!answered_.exchange(true) && call_.responder)
      call_.responder->reject("background task failed: the job was dropped");
  }
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;
  void answer(Result<shell::Reply> outcome) {
    if (answered_.exchange(true)) return;
    shell::answer(call_, std::move(outcome));
  }
  const shell::Invocation& call() const { return call_; }

 private:
  shell::Invocation call_;
  std::atomic<bool> answered_ = false;
};

// Canonicalises `path` as a job of the blocking pool, then runs `next(call, canonical)` on the
// task pool and answers with its outcome: the rest of the work (metadata, the refusal tests,
// the grant, the window's roots) is quick and runs there.
template <typename Next>
shell::Reply canonical_then(const shell::Invocation& call, std::string path, Next next) {
  auto keep = std::make_shared<Keeper>(call);
  runtime::spawn_blocking([keep, path = std::move(path), next]() mutable {
    Result<fs::path> c = fail("background task failed: unknown failure");
    try {
      c = canonical_of(path);
    } catch (const std::exception& e) {
      c = fail(fmt::format("background task failed: {}", e.what()));
    }
    if (!c) return keep->answer(fail(c.error()));
    runtime::spawn([keep, c = std::move(*c), next]() mutable {
      try {
        keep->answer(next(keep->call(), c));
      } catch (const std::exception& e) {
        keep->answer(fail(fmt::format("background task failed: {}", e.what())));
      }
    });
  });
  return shell::Deferred{};
}

// The roots the calling window holds; a window that holds none has none.
std::vector<std::string> held_roots(shell::App& app, const std::string& window) {
  auto projects = app.try_state<AppState>();
  return projects ? projects->roots_held_by(window) : std::vector<std::string>{};
}

// Splits a canonical file path into its folder and name and registers it as a loose file.
Result<Resolved> as_loose(shell::App& app, const fs::path& c, bool give_grant) {
  fs::path parent = c.parent_path();
  fs::path name = c.filename();
  if (parent.empty() || name.empty() || parent == c) return fail("not a file");
  if (give_grant) grant(app, c);
  Resolved r{text_of(parent), text_of(name), true};
  if (auto projects = app.try_state<AppState>()) projects->add_loose(r.root, r.path);
  return r;
}

std::optional<Resolved> in_window_project(shell::App& app, const std::string& window, const fs::path& c) {
  auto found = containing_root(held_roots(app, window), c);
  if (!found) return std::nullopt;
  return Resolved{found->first, found->second, false};
}

Result<shell::Reply> need_window(const shell::Invocation& call) {
  if (call.window.empty()) return fail(fmt::format("command {} needs the calling window", call.name));
  return shell::Reply(Json(nullptr));
}

Result<shell::Reply> body_take(const shell::Invocation& call) {
  TRY(need_window(call));
  auto list = nlohmann::ordered_json::array();
  for (const auto& f : openfile_take(*call.app, call.window))
    list.push_back(nlohmann::ordered_json{{"path", f.path}, {"dir", f.dir}});
  return shell::ordered_reply(list);
}

Result<shell::Reply> resolve_found(const shell::Invocation& call, const fs::path& c) {
  std::error_code ec;
  if (!fs::is_regular_file(c, ec)) return fail("only files open in the viewer (open a folder as a project)");
  if (auto r = in_window_project(*call.app, call.window, c)) return shell::ordered_reply(r->to_json());
  if (!granted(*call.app, c)) return fail("kivo shows files you open with it from the file manager or download in kivo");
  return shell::ordered_reply(TRY(as_loose(*call.app, c, false)).to_json());
}

Result<shell::Reply> body_resolve(const shell::Invocation& call) {
  TRY(need_window(call));
  auto path = TRY(args::required<std::string>(call, "path"));
  return canonical_then(call, std::move(path), resolve_found);
}

Result<shell::Reply> agent_found(const shell::Invocation& call, const fs::path& c) {
  struct stat st {};
  if (::stat(c.c_str(), &st) != 0)
    return fail(fmt::format("can't open {}: {}", text_of(c), std::error_code(errno, std::generic_category()).message()));
  if (!S_ISREG(st.st_mode)) return fail("only files open in the viewer (open a folder as a project with project.open)");
  if (auto r = in_window_project(*call.app, call.window, c)) return shell::ordered_reply(r->to_json());
  std::optional<fs::path> home = extref::home_dir();
  if (auto refused = secret_paths::refusal(c, false, {})) return fail(*refused);
  if (extref::hidden_or_system(c, home) && !extref::kivo_data(c, home))
    return fail(fmt::format(
        "{} is in a hidden or system folder (keys, passwords and app data are not for agents); ask the user to open "
        "it themselves",
        text_of(c)));
  return shell::ordered_reply(TRY(as_loose(*call.app, c, true)).to_json());
}

Result<shell::Reply> body_agent(const shell::Invocation& call) {
  TRY(need_window(call));
  auto path = TRY(args::required<std::string>(call, "path"));
  return canonical_then(call, std::move(path), agent_found);
}

Result<shell::Reply> body_save_as(const shell::Invocation& call) {
  TRY(need_window(call));
  auto name = TRY(args::required<std::string>(call, "name"));
  auto content = TRY(args::required<std::string>(call, "content"));
  if (headless::on()) {
    headless::skip("a native save panel (answered Cancel)");
    return shell::Reply(Json(nullptr));
  }
  // The panel keeps this blocking-pool thread until the user answers.
  auto chosen = std::make_shared<std::promise<Result<std::string>>>();
  auto future = chosen->get_future();
  shell::App* app = call.app;
  std::string window = call.window;
  shell::post([app, window, name, chosen] {
    shell::save_panel(*app, window, "Save", name, [chosen](Result<std::string> r) { chosen->set_value(std::move(r)); });
  });
  std::string target = TRY(future.get());
  if (target.empty()) return shell::Reply(Json(nullptr));
  fs::path c = TRY(write_saved(target, content));
  if (auto r = in_window_project(*call.app, call.window, c)) return shell::ordered_reply(r->to_json());
  return shell::ordered_reply(TRY(as_loose(*call.app, c, true)).to_json());
}

// The default-app status, as a job of the blocking pool; when that job cannot run or fails,
// the status is made again on the task pool. The command never fails.
Result<shell::Reply> body_defaults(const shell::Invocation& call) {
  auto keep = std::make_shared<Keeper>(call);
  auto again = [keep] { keep->answer(shell::ordered_reply(default_apps::status().to_json())); };
  try {
    runtime::spawn_blocking([keep, again] {
      try {
        keep->answer(shell::ordered_reply(default_apps::status().to_json()));
      } catch (...) {
        runtime::spawn(again);
      }
    });
  } catch (...) {
    again();
  }
  return shell::Deferred{};
}

Result<shell::Reply> body_set_default(const shell::Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  if (!default_apps::category(id)) return fail(fmt::format("unknown category {}", id));
  if (headless::on()) {
    headless::skip("changing the default app for files");
    return fail("kivo runs in background mode (KIVO_HEADLESS): default apps are left alone");
  }
  return fail("Making kivo the default app is not available on Linux in this version of kivo.");
}

}  // namespace

nlohmann::ordered_json Resolved::to_json() const {
  nlohmann::ordered_json o;
  o["root"] = root;
  o["path"] = path;
  o["loose"] = loose;
  return o;
}

OpenFiles& state(shell::App& app) {
  if (!app.try_state<OpenFiles>()) app.manage(std::make_shared<OpenFiles>());
  return app.state<OpenFiles>();
}

std::optional<fs::path> grants_file(shell::App& app) {
  auto dir = data_dir(app);
  if (!dir) return std::nullopt;
  return *dir / kGrantsFile;
}

void ensure_loaded(shell::App& app, OpenFiles& st) {
  if (st.loaded) return;
  st.loaded = true;
  auto file = grants_file(app);
  if (!file) return;
  st.grants.clear();
  auto read_back = fsops::read_whole(*file);
  if (read_back.missing || read_back.error != 0) return;
  // The list is a JSON text and nothing else: the shared reader would step over a byte order
  // mark, this file does not.
  if (read_back.bytes.starts_with("\xEF\xBB\xBF")) return;
  Json list = kivo::json::parse_or_discarded(read_back.bytes);
  if (list.is_discarded() || !list.is_array()) return;
  std::deque<std::string> read;
  for (const auto& entry : list) {
    if (!entry.is_string()) return;
    read.push_back(entry.get<std::string>());
  }
  while (read.size() > kMaxGrants) read.pop_front();
  st.grants = std::move(read);
}

void grant(shell::App& app, const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  if (ec) return;
  OpenFiles& st = state(app);
  std::vector<std::string> copy;
  std::uint64_t snapshot = 0;
  {
    std::lock_guard lock(st.mutex);
    ensure_loaded(app, st);
    std::string text = c.native();
    std::erase_if(st.grants, [&](const std::string& g) { return same_path(g, c); });
    st.grants.push_back(text);
    while (st.grants.size() > kMaxGrants) st.grants.pop_front();
    copy.assign(st.grants.begin(), st.grants.end());
    snapshot = ++st.snapshots;
  }
  auto file = grants_file(app);
  if (!file) return;
  std::string body;
  try {
    body = Json(copy).dump();
  } catch (const std::exception&) {
    return;  // a path that is not UTF-8 cannot be written as JSON text
  }
  std::lock_guard write(st.write_mutex);
  if (snapshot < st.written) return;  // a newer list is on disk already
  fs::create_directories(file->parent_path(), ec);
  if (fsops::atomic_write(*file, std::string_view(body))) st.written = snapshot;
}

bool granted(shell::App& app, const fs::path& path) {
  OpenFiles& st = state(app);
  std::lock_guard lock(st.mutex);
  ensure_loaded(app, st);
  return std::any_of(st.grants.begin(), st.grants.end(), [&](const std::string& g) { return same_path(g, path); });
}

std::optional<std::pair<std::string, std::string>> containing_root(const std::vector<std::string>& roots,
                                                                   const fs::path& path) {
  const std::string* best = nullptr;
  std::size_t best_depth = 0;
  std::vector<fs::path> rest;
  for (const auto& root : roots) {
    auto tail = below(root, path);
    if (!tail) continue;
    std::size_t d = components(root).size();
    if (!best || d >= best_depth) {
      best = &root;
      best_depth = d;
      rest = std::move(*tail);
    }
  }
  if (!best) return std::nullopt;
  std::string rel;
  for (const auto& part : rest) rel += (rel.empty() ? "" : "/") + text_of(part);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return std::make_pair(*best, rel);
}

std::vector<IncomingFile> openfile_take(shell::App& app, const std::string& window) {
  auto labels = app.window_labels();
  OpenFiles& st = state(app);
  std::lock_guard lock(st.mutex);
  if (st.owner && *st.owner != window && std::find(labels.begin(), labels.end(), *st.owner) != labels.end()) return {};
  st.owner.reset();
  return std::exchange(st.pending, {});
}

Result<fs::path> write_saved(const fs::path& target, std::string_view content) {
  std::error_code ec;
  if (fs::is_directory(target, ec)) return fail(fmt::format("{} is a folder", text_of(target)));
  if (auto written = fsops::atomic_write(target, content); !written)
    return fail(fmt::format("can't save {}: {}", text_of(target), written.error().text));
  fs::path c = fs::canonical(target, ec);
  if (ec) return fail(fmt::format("can't save {}: {}", text_of(target), ec.message()));
  return c;
}

const shell::CommandTable& commands() {
  using shell::Place;
  static const shell::CommandTable table = {
      // A page's call is routed on the main thread, where the window list is at hand.
      {"openfile_take", {body_take, Place::AtOnce}},
      // Each canonicalises on the blocking pool and does the rest of its quick work here.
      {"openfile_resolve", {body_resolve, Place::Task}},
      {"openfile_agent", {body_agent, Place::Task}},
      // The save panel waits on the main thread for the user, and the write follows it: the
      // whole body is one job of the blocking pool.
      {"openfile_save_as", {body_save_as, Place::Blocking}},
      // Runs the status as a job of the blocking pool itself.
      {"openfile_defaults", {body_defaults, Place::Task}},
      {"openfile_set_default", {body_set_default, Place::Task}},
  };
  return table;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::openfile

// The bookmark store of the process and its one command, the bookmarklet command, and the
// share command (which this platform refuses).
#include "browser/bookmark_cmds.hpp"

#include <memory>
#include <mutex>
#include <regex>

#include <fmt/format.h>

#include "base/dirs.hpp"
#include "browser/bookmark_sources.hpp"
#include "browser/later_answer.hpp"
#include "browser/pickers.hpp"
#include "browser/sleep.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/views.hpp"
#include "files/fsops.hpp"
#include "platform/json/fields.hpp"
#include "platform/json/json.hpp"
#include "platform/shell/args.hpp"
#include "platform/url/url.hpp"

namespace kivo::browser::bookmarks {
namespace fs = std::filesystem;
using nlohmann::json;
using shell::Invocation;
using shell::Reply;

namespace {

struct Store {
  fs::path path;
  Tree tree;
  // The file could not be used and no copy of it could be kept aside: the default tree is
  // shown, but nothing is written over the user's file.
  bool held = false;
};

std::mutex g_lock;
std::optional<Store> g_store;

// --- Reading a request ---

struct Fields {
  const json& o;
  std::string variant;

  Result<std::optional<std::string>> opt_str(const char* key) const {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(fields::invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
  }
  Result<std::string> req_str(const char* key) const {
    auto v = TRY(opt_str(key));
    if (!v) return fail(fields::missing_field(key));
    return std::move(*v);
  }
  Result<std::optional<std::size_t>> opt_index(const char* key) const {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::optional<std::size_t>{};
    if (it->is_number_unsigned()) return std::optional<std::size_t>(it->get<std::uint64_t>());
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return std::optional<std::size_t>(it->get<std::int64_t>());
    return fail(fields::invalid_type(*it, "usize"));
  }
  Result<bool> flag(const char* key) const {
    auto it = o.find(key);
    if (it == o.end()) return false;
    if (!it->is_boolean()) return fail(fields::invalid_type(*it, "a boolean"));
    return it->get<bool>();
  }
};

constexpr const char* kOps[] = {"get",    "add",     "addFolder", "update", "move",  "remove",
                                "restore", "search", "sources",   "import", "export"};

Result<std::string> op_name(const json& op) {
  if (!op.is_object()) return fail(fields::invalid_type(op, "internally tagged enum Op"));
  auto it = op.find("op");
  if (it == op.end()) return fail(fields::missing_field("op"));
  if (!it->is_string()) return fail(fields::invalid_type(*it, "variant identifier"));
  auto name = it->get<std::string>();
  for (const auto* k : kOps)
    if (name == k) return name;
  std::string list;
  for (const auto* k : kOps) list += fmt::format("{}`{}`", list.empty() ? "" : ", ", k);
  return fail(fmt::format("unknown variant `{}`, expected one of {}", name, list));
}

std::string reply_text(const nlohmann::ordered_json& v) { return v.dump(); }

Status save_and_announce(shell::App& app, Store& store, Tree copy) {
  if (store.held)
    return fail(fmt::format("could not save bookmarks: {} could not be read and could not be kept aside, so it is left as it is",
                            store.path.string()));
  auto text = file_text(copy);
  auto written = fsops::atomic_write(store.path, text);
  if (!written) return fail(fmt::format("could not save bookmarks: {}", written.error().message()));
  store.tree = std::move(copy);
  app.emit_ordered("browser:bookmarks", to_json(store.tree));
  return {};
}

Result<std::pair<std::string, Imported>> read_import(const std::optional<std::string>& source,
                                                     const std::optional<std::string>& file) {
  if (source.has_value() == file.has_value()) return fail("pass source (an id from the sources list) or file");
  if (source) {
    auto list = sources_in(Roots::system());
    for (auto& s : list)
      if (s.id == *source) return std::pair{s.label(), TRY(read_source(s))};
    return fail(fmt::format("no import source {} (see the sources list)", *source));
  }
  auto ext = extension_of(*file);
  if (!file->starts_with("/") || !ext || (*ext != "html" && *ext != "htm"))
    return fail("import a bookmarks HTML file (an absolute path ending in .html)");
  auto text = TRY(read_text(*file));
  auto set = TRY(parse_html(text));
  return std::pair{file_label(*file), std::move(set)};
}

}  // namespace

std::uint64_t request_time() { return now_ms(); }

Result<json> with_store(shell::App& app, const std::function<Result<json>(StoreRef)>& operation) {
  std::lock_guard lock(g_lock);
  if (!g_store) {
    auto dir = TRY(data_dir(app));
    auto path = dir / "browser" / "bookmarks.json";
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    bool kept = true;
    // Whatever lies at the path, every call gets an answer: a store that cannot be loaded is
    // the call's failure, never an exception past the command.
    try {
      auto tree = load(path, now_ms(), &kept);
      g_store = Store{path, std::move(tree), !kept};
    } catch (const std::exception& e) {
      return fail(fmt::format("bookmarks: cannot read {}: {}", path.string(), e.what()));
    }
  }
  return operation(StoreRef{&g_store->tree});
}

Result<Reply> run(shell::App& app, const json& op) {
  auto name = op_name(op);
  if (!name) return fail("bookmarks: " + name.error());
  Fields f{op, *name};
  auto now = request_time();
  auto bad = [](const std::string& e) { return fail("bookmarks: " + e); };
  // Reads one field, failing the request with the reader's message.
#define FIELD(expr)                  \
  ({                                 \
    auto _v = (expr);                \
    if (!_v) return bad(_v.error()); \
    std::move(*_v);                  \
  })

  if (*name == "sources") {
    auto list = sources_in(Roots::system());
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& s : list) rows.push_back(s.to_json());
    return shell::JsonText{reply_text({{"sources", rows}})};
  }
  if (*name == "export") {
    auto path = FIELD(f.req_str("path"));
    auto ext = extension_of(path);
    if (!path.starts_with("/") || !ext || (*ext != "html" && *ext != "htm"))
      return fail("export to an absolute path ending in .html");
    std::string html;
    std::size_t count = 0;
    TRY_VOID(with_store(app, [&](StoreRef s) -> Result<json> {
      html = export_html(*s.tree);
      count = s.tree->count_below_roots();
      return json();
    }));
    auto written = fsops::atomic_write(path, html);
    if (!written) return fail(fmt::format("could not write {}: {}", path, written.error().message()));
    return shell::JsonText{reply_text({{"path", path}, {"count", count}})};
  }
  if (*name == "import") {
    auto source = FIELD(f.opt_str("source"));
    auto file = FIELD(f.opt_str("file"));
    auto scripts = FIELD(f.flag("scripts"));
    auto [label, set] = TRY(read_import(source, file));
    nlohmann::ordered_json answer;
    TRY_VOID(with_store(app, [&](StoreRef s) -> Result<json> {
      auto copy = *s.tree;
      auto merged = TRY(merge_import_as(copy, label, std::move(set), now, scripts));
      answer["folder"] = Tree::walk(copy.roots, merged.folder) ? nlohmann::ordered_json(merged.folder) : nullptr;
      answer["added"] = merged.added;
      answer["skipped"] = merged.skipped;
      answer["from"] = label;
      if (merged.added == 0) return json();
      TRY_VOID(save_and_announce(app, *g_store, std::move(copy)));
      return json();
    }));
    return shell::JsonText{reply_text(answer)};
  }

  // Everything else runs under the store's lock on a copy of the tree.
  // Only "add" and "update" know "scripts"; any other request drops it like an unknown key.
  bool scripts = false;
  std::optional<std::string> parent, title, url, id;
  std::optional<std::size_t> index;
  json node_arg;
  if (*name == "add") {
    parent = FIELD(f.opt_str("parent"));
    index = FIELD(f.opt_index("index"));
    title = FIELD(f.opt_str("title"));
    url = FIELD(f.req_str("url"));
    scripts = FIELD(f.flag("scripts"));
  } else if (*name == "addFolder") {
    parent = FIELD(f.opt_str("parent"));
    index = FIELD(f.opt_index("index"));
    title = FIELD(f.req_str("title"));
  } else if (*name == "update") {
    id = FIELD(f.req_str("id"));
    title = FIELD(f.opt_str("title"));
    url = FIELD(f.opt_str("url"));
    scripts = FIELD(f.flag("scripts"));
  } else if (*name == "move") {
    id = FIELD(f.req_str("id"));
    parent = FIELD(f.req_str("parent"));
    index = FIELD(f.opt_index("index"));
  } else if (*name == "remove") {
    id = FIELD(f.req_str("id"));
  } else if (*name == "restore") {
    auto it = op.find("node");
    if (it == op.end() || it->is_null()) return bad(fields::missing_field("node"));
    node_arg = *it;
    parent = FIELD(f.req_str("parent"));
    index = FIELD(f.opt_index("index"));
    if (!index) return bad(fields::missing_field("index"));
  } else if (*name == "search") {
    title = FIELD(f.req_str("query"));
    index = FIELD(f.opt_index("limit"));
  }
#undef FIELD
  std::optional<Node> restored;
  if (*name == "restore") {
    auto n = node_from_json(node_arg);
    if (!n) return bad(n.error());
    restored = std::move(*n);
  }

  nlohmann::ordered_json answer;
  TRY_VOID(with_store(app, [&](StoreRef s) -> Result<json> {
    auto copy = *s.tree;
    if (*name == "get") {
      answer = to_json(copy);
      return json();
    }
    if (*name == "search") {
      auto limit = std::clamp<std::size_t>(index.value_or(50), 1, 500);
      answer["results"] = copy.search(*title, limit);
      return json();
    }
    if (*name == "add") {
      answer["node"] = to_json(TRY(copy.add_as(parent, index, title, *url, now, scripts)));
    } else if (*name == "addFolder") {
      answer["node"] = to_json(TRY(copy.add_folder(parent, index, *title, now)));
    } else if (*name == "update") {
      answer["node"] = to_json(TRY(copy.update_as(*id, title, url, scripts)));
    } else if (*name == "move") {
      auto moved = TRY(copy.move_to(*id, *parent, index));
      auto place = Tree::parent_of(copy.roots, moved.id);
      answer["node"] = to_json(moved);
      answer["parent"] = place ? place->parent : std::string();
      answer["index"] = place ? place->index : 0;
    } else if (*name == "remove") {
      auto removed = TRY(copy.remove(*id));
      answer["removed"] = to_json(removed.node);
      answer["parent"] = removed.parent;
      answer["index"] = removed.index;
    } else if (*name == "restore") {
      const auto* target = Tree::walk(copy.roots, *parent);
      std::string into = target && target->folder() ? *parent : "other";
      answer["node"] = to_json(TRY(copy.insert(into, index, std::move(*restored))));
    }
    TRY_VOID(save_and_announce(app, *g_store, std::move(copy)));
    return json();
  }));
  return shell::JsonText{reply_text(answer)};
}

std::optional<std::string> bookmark_url(shell::App& app, const std::string& id, std::string* failure) {
  std::optional<std::string> out;
  auto got = with_store(app, [&](StoreRef s) -> Result<json> {
    // Whatever node carries an address runs it; one without (a plain folder) has nothing to run.
    if (const auto* n = Tree::walk(s.tree->roots, id)) out = n->url;
    return json();
  });
  if (!got && failure) *failure = got.error();
  return out;
}

namespace {

Result<Reply> browser_bookmarks(const Invocation& call) {
  auto it = call.args.is_object() ? call.args.find("op") : call.args.end();
  if (!call.args.is_object() || it == call.args.end()) return fail(args::missing(call, "op"));
  // A key given twice in the request is the request's own fault, told as its other faults are.
  for (const auto& [member, repeated] : call.repeated)
    if (member == "op") return fail(fmt::format("bookmarks: duplicate field `{}`", repeated));
  // Listing other browsers' stores and reading one (a Firefox store through sqlite3) can take
  // long: those two run on the blocking pool, which answers them. Every other request is the
  // store's lock and its own small file, done here.
  if (it->is_object())
    if (auto name = it->find("op"); name != it->end() && (*name == "sources" || *name == "import"))
      return answer_on_blocking(call, [&app = *call.app, op = *it] { return run(app, op); });
  return run(*call.app, *it);
}

bool page_address(std::string_view address) {
  auto u = url::parse(address);
  return u && (u->scheme == "http" || u->scheme == "https" || u->scheme == "file");
}

// The engine reports what running code throws the way it reports code it cannot parse:
// "{address}:{line}:{column}: {name}: {text}". A throw while running is the page's affair;
// code that does not parse never ran, and that failure, like any other the engine has, is
// the caller's to know.
bool thrown_by_code(const std::string& failure) {
  static const std::regex at(R"(:[0-9]+:[0-9]+: )");
  std::smatch m;
  if (!std::regex_search(failure, m, at)) return false;
  return !std::string_view(failure).substr(static_cast<std::size_t>(m.position(0) + m.length(0))).starts_with("SyntaxError");
}

// The code runs as one script of the page's own world, as a click on it in any browser
// would (its top-level declarations are the page's): it never reaches the interface's origin
// or the helper world. The engine's word on it answers the call from the main thread, so a
// script the engine refuses is reported; its value (whatever it is) and what it throws are
// the page's affair. Nothing waits for the engine: a script that never ends holds no thread.
// A main loop that has ended takes nothing more: that is said at once, with the reason, rather
// than as a request the main thread dropped.
void run_in_page(const std::shared_ptr<Later>& keep, const std::string& tab, std::string code) {
  bool posted = shell::post([keep, tab, code = std::move(code)] {
    if (!webkit::view_of(tab)) return keep->answer(fail("no tab " + tab));
    auto started = host::run_page_script(tab, code, [keep](Status ran) {
      if (!ran && !thrown_by_code(ran.error())) return keep->answer(fail(ran.error()));
      keep->answer(json(nullptr));
    });
    if (!started) keep->answer(fail(started.error()));
  });
  if (!posted) keep->answer(fail(fmt::format("main thread unavailable: {}", shell::kMainLoopEnded)));
}

Result<Reply> browser_bookmarklet_run(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto tab = TRY(args::required<std::string>(call, "tab"));
  std::string failure;
  auto address = bookmark_url(*call.app, id, &failure);
  if (!failure.empty()) return fail(failure);
  if (!address) return fail("this bookmark is gone");
  auto code = bookmarklet_code(*address);
  if (!code) return fail("this bookmark is not a bookmarklet");
  auto info = tab_info(*call.app, tab);
  if (!info) return fail("no tab " + tab);
  if (!page_address(info->url)) return fail("open a page first: a bookmarklet runs on the page the tab shows");
  auto keep = later(call);
  // A sleeping tab has no view to run in: the user's click wakes it, as selecting it would.
  // The wake waits for the page to be back, so it runs on the blocking pool.
  if (info->asleep) {
    runtime::spawn_blocking([keep, tab, code = std::move(*code)] {
      if (auto woke = sleep::ensure_awake(keep->app(), tab); !woke) return keep->answer(fail(woke.error()));
      run_in_page(keep, tab, code);
    });
    return shell::Deferred{};
  }
  run_in_page(keep, tab, std::move(*code));
  return shell::Deferred{};
}

Result<Reply> browser_share(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  const auto& a = call.args;
  auto it = a.find("anchor");
  if (it == a.end()) return fail(args::missing(call, "anchor"));
  if (auto repeat = args::repeat_in(call, "anchor")) return fail(std::move(*repeat));
  auto anchor = pickers::read_anchor(*it);
  if (!anchor) return fail(args::invalid(call.name, "anchor", anchor.error()));
  auto info = tab_info(*call.app, id);
  if (!info) return fail("no tab " + id);
  [[maybe_unused]] auto page = TRY(pickers::shareable(info->url));
  return fail("sharing is not available on Linux in this version of kivo");
}

}  // namespace

// Tasks: each hands what waits (a wake, the engine's word, a read of other browsers' files)
// to where it may wait, which answers it.
void commands(shell::CommandTable& t) {
  t["browser_bookmarks"] = {browser_bookmarks, shell::Place::Task};
  t["browser_bookmarklet_run"] = {browser_bookmarklet_run, shell::Place::Task};
  t["browser_share"] = {browser_share, shell::Place::Task};
}

}  // namespace kivo::browser::bookmarks

// Reopening the tabs the Browser views still list after the application has started again:
// each comes back asleep under its old id (so the views' layouts and the saved records stay
// valid), and its page loads only when it is woken.
#include <fmt/format.h>

#include "browser/tabs.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"

namespace kivo::browser {
namespace {

using shell::Invocation;
using shell::Reply;

struct RestoredTab {
  std::string id;
  std::string url;
  std::string title;
  model::SessionSpec session;
  bool pinned = false;
};

// Reads the whole list before anything is reopened: one bad element refuses the call.
Result<std::vector<RestoredTab>> read_tabs(const Invocation& call) {
  const auto bad = [&](std::string reason) { return fail(args::invalid(call.name, "tabs", reason)); };
  // A bytes payload, or arguments that are no object, hold no `tabs` at all.
  if (call.raw || !call.args.is_object()) return fail(args::missing(call, "tabs"));
  auto it = call.args.find("tabs");
  if (it == call.args.end()) return fail(args::missing(call, "tabs"));
  if (auto repeat = args::repeat_in(call, "tabs")) return fail(std::move(*repeat));
  if (!it->is_array()) return bad(args::invalid_type(*it, "a sequence"));
  std::vector<RestoredTab> out;
  for (const auto& e : *it) {
    if (!e.is_object()) return bad(args::invalid_type(e, "struct RestoredTab"));
    RestoredTab t;
    for (const char* key : {"id", "url", "session"})
      if (!e.contains(key)) return bad(fmt::format("missing field `{}`", key));
    const auto& id = e["id"];
    const auto& url = e["url"];
    if (!id.is_string()) return bad(args::invalid_type(id, "a string"));
    if (!url.is_string()) return bad(args::invalid_type(url, "a string"));
    t.id = id.get<std::string>();
    t.url = url.get<std::string>();
    if (auto title = e.find("title"); title != e.end()) {
      if (!title->is_string()) return bad(args::invalid_type(*title, "a string"));
      t.title = title->get<std::string>();
    }
    if (auto pinned = e.find("pinned"); pinned != e.end()) {
      if (!pinned->is_boolean()) return bad(args::invalid_type(*pinned, "a boolean"));
      t.pinned = pinned->get<bool>();
    }
    const auto& session = e["session"];
    if (!session.is_object() && !session.is_array()) return bad(args::invalid_type(session, "struct SessionSpec"));
    auto spec = model::SessionSpec::read(session);
    if (!spec) return bad(spec.error());
    t.session = *spec;
    out.push_back(std::move(t));
  }
  return out;
}

// The session a restored tab opens in, or none when such tabs are not restored here.
std::optional<model::SessionSpec> session_for(shell::App& app, const model::SessionSpec& given,
                                              const std::string& window) {
  using Kind = model::SessionSpec::Kind;
  switch (given.kind) {
    case Kind::App: return std::nullopt;  // web-app tabs come back with their app
    case Kind::Window: return model::SessionSpec::window(window);
    case Kind::Profile: {
      auto& st = state(app);
      auto lock = st.lock();
      const auto& file = st.inner().profiles;
      if (file.get(given.value)) return given;
      return model::SessionSpec::profile(file.default_profile);
    }
    default: return given;
  }
}

Result<Reply> browser_tabs_restore(const Invocation& call) {
  auto tabs = TRY(read_tabs(call));
  auto& app = *call.app;
  TRY_VOID(ensure_loaded(app));
  const std::string window = call.window;
  std::string out = "[";
  bool first = true;
  for (const auto& t : tabs) {
    if (!tabstate::valid_id(t.id) || tab_info(app, t.id)) continue;
    auto session = session_for(app, t.session, window);
    if (!session) continue;
    OpenRequest req;
    req.url = t.url;
    req.session = *session;
    req.window = window;
    req.opened_by = "user";
    req.reuse_id = t.id;
    req.asleep = true;
    auto opened = open_tab(app, req);
    if (!opened) continue;
    bool retitle = opened->title.empty() && !t.title.empty();
    if (retitle || t.pinned || guard::has_password(opened->url)) {
      // update_tab also takes a password out of the address and announces the record.
      update_tab(app, opened->id, [&](TabRec& rec) {
        if (rec.info.title.empty()) rec.info.title = std::string(text::first_chars(t.title, 300));
        rec.info.pinned = t.pinned;
      });
    }
    auto now = tab_info(app, opened->id);
    if (!now) continue;
    if (!first) out += ',';
    out += now->text();
    first = false;
  }
  out += ']';
  return shell::JsonText{std::move(out)};
}

}  // namespace

// A task: the tabs come back asleep in the calling window, so no open waits for the main
// thread (no view is made and no window is chosen there), and nothing is fetched.
void restore_commands(shell::CommandTable& t) {
  t.insert({"browser_tabs_restore", {browser_tabs_restore, shell::Place::Task}});
}

}  // namespace kivo::browser

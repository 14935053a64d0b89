// The branches of the agent actions that drive a page the way a user's hands would: click,
// hover, type, press, selectOption, check, fill, scroll, drag, upload and drop. Every one
// runs in the page as events the agent page script makes; asking for native input is
// refused before the page is touched. While an action runs, and a moment after, the tab
// counts as driven by an agent, so the page's reports of these events are not taken for
// the user's own.
#include <fmt/format.h>

#include <thread>

#include "browser/agent/dispatch.hpp"
#include "browser/agent/input_steps.hpp"
#include "browser/agent/page.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent_input.hpp"
#include "browser/guard/guard.hpp"
#include "browser/links.hpp"
#include "browser/pages.hpp"
#include "browser/windows.hpp"
#include "browser/tabs.hpp"
#include "files/app_state.hpp"
#include "files/secret_paths.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace ai = agent_input;

Page page_of(Context& c) {
  std::optional<std::uint32_t> popup;
  if (c.popup) popup = static_cast<std::uint32_t>(*c.popup);
  return Page{c.app, c.tab, popup};
}

ai::Site site_of(Context& c) {
  std::optional<std::uint32_t> popup;
  if (c.popup) popup = static_cast<std::uint32_t>(*c.popup);
  return ai::Site::main(c.app, c.tab, popup);
}

// The in-page operation of an arm: one page call under the tab's agent-input hold, its
// object answer marked as in-page input.
Outcome in_page(Context& c, const char* name, json args, std::chrono::seconds limit) {
  ai::Held held(site_of(c));
  auto v = op(page_of(c), name, std::move(args), limit);
  if (!v) return completed(fail(v.error()));
  return completed(dom_input(std::move(*v)));
}

#define INPUT_CHOICE(field)                                                   \
  if (auto native = ai::use_native(field); !native) return direct(fail(native.error()))

// The windows the tab's pages tried to open since `since` and that were blocked; a click's
// window.open may come a moment after the click itself answers (from a promise step or a
// timer its handlers set), so an empty first look is taken again once, 150 ms later.
std::vector<std::string> popup_blocked_after(shell::App& app, const std::string& tab, std::uint64_t since) {
  auto blocked = blocked_windows_since(app, tab, since);
  if (!blocked.empty()) return blocked;
  std::this_thread::sleep_for(150ms);
  return blocked_windows_since(app, tab, since);
}

Outcome click_branch(Context& c) {
  const auto* a = c.typed.get<Action::Click>();
  if (!a) return direct(fail("bad action: click"));
  // The navigation scope is the tab's, never the agent's.
  c.page_args.erase("scope");
  if (auto info = tab_info(c.app, c.tab); info && info->scope) c.page_args["scope"] = info->scope->to_json();
  auto started = now_ms();
  INPUT_CHOICE(a->input);
  ai::Held held(site_of(c));
  auto v = click_on(page_of(c), c.page_args, false);
  if (!v) return direct(fail(v.error()));
  auto answer = dom_input(std::move(*v));
  if (!answer.is_object()) return completed(std::move(answer));
  // A link out of the tab's scope is reported by the page instead of followed: it goes where
  // the user's own click would have taken it.
  auto out = answer.find("outLink");
  if (out != answer.end() && out->is_string() && !c.popup) {
    auto link = out->get<std::string>();
    auto mark = load_mark(c.app, c.tab);
    // The new tab is announced once, below, as the agent's first tab of this click.
    auto [route, opened] = route_out_link(c.app, c.tab, link, "agent", false);
    if (!opened) return direct(fail(opened.error()));
    if (route == "tab") wait_load_after(c.app, c.tab, mark, 30s);
    answer["openedIn"] = route == "tab" ? "tab" : "outside";
    // The link went where it leads, password and all; the agent reads it without one.
    if (auto clean = guard::without_password(link)) answer["outLink"] = *clean;
    if (*opened) {
      const auto& tab = **opened;
      c.app.emit_ordered("browser:open", nlohmann::ordered_json{{"tab", tab.to_json()},
                                      {"select", false},
                                      {"reveal", settings_flag(c.app, "browser", "revealOnAgent", false)},
                                      {"agent", true},
                                      {"first", true},
                                      {"by", c.actor}});
      answer["openedTab"] = tab.id;
    }
    return completed(std::move(answer));
  }
  answer = with_blocked_windows(std::move(answer), popup_blocked_after(c.app, c.tab, started));
  return completed(with_downloads(std::move(answer), downloads_since(c.app, c.tab, started)));
}

Outcome type_branch(Context& c) {
  const auto* a = c.typed.get<Action::Type>();
  if (!a) return direct(fail("bad action: type"));
  if (auto mode = input::choose_mode(a->mode, a->value, false, false, false); !mode) return direct(fail(mode.error()));
  c.page_args["passwordOk"] = password_allowed(c.app, c.tab);
  return in_page(c, "type", std::move(c.page_args), 15s);
}

Outcome press_branch(Context& c) {
  const auto* a = c.typed.get<Action::Press>();
  if (!a) return direct(fail("bad action: press"));
  if (!a->key && !a->keys) return completed(fail(R"(pass key ("Enter", "Meta+Enter") or keys (["ArrowDown", "Enter"]))"));
  c.page_args["passwordOk"] = password_allowed(c.app, c.tab);
  INPUT_CHOICE(a->input);
  return in_page(c, "press", std::move(c.page_args), 10s);
}

Outcome select_branch(Context& c) {
  const auto* a = c.typed.get<Action::SelectOption>();
  if (!a) return direct(fail("bad action: selectOption"));
  INPUT_CHOICE(a->input);
  ai::Held held(site_of(c));
  return completed(choose(page_of(c), c.page_args, false, password_allowed(c.app, c.tab)));
}

Outcome check_branch(Context& c) {
  const auto* a = c.typed.get<Action::Check>();
  if (!a) return direct(fail("bad action: check"));
  INPUT_CHOICE(a->input);
  return in_page(c, "check", std::move(c.page_args), 10s);
}

Outcome fill_branch(Context& c) {
  const auto* a = c.typed.get<Action::Fill>();
  if (!a) return direct(fail("bad action: fill"));
  return completed(fill(a->fields, c.app, page_of(c), c.label, c.actor));
}

Outcome scroll_branch(Context& c) {
  const auto* a = c.typed.get<Action::Scroll>();
  if (!a) return direct(fail("bad action: scroll"));
  auto to = c.page_args.find("to");
  bool wheel = !a->container && !a->until && (a->dx || a->dy) && (to == c.page_args.end() || to->is_null());
  if (wheel) INPUT_CHOICE(a->input);
  return in_page(c, "scroll", std::move(c.page_args), 40s);
}

Outcome drag_branch(Context& c) {
  const auto* a = c.typed.get<Action::Drag>();
  if (!a) return direct(fail("bad action: drag"));
  if (!a->from.is_object() || (a->to && !a->to->is_object()))
    return direct(fail("from and to are elements: {ref} / {role, name} / {text} / {selector}"));
  INPUT_CHOICE(a->input);
  json args = {{"from", a->from}, {"to", a->to ? *a->to : json(nullptr)}};
  if (a->x && a->y) {
    auto frame = routed_frame(page_of(c), args);
    if (!frame) return direct(fail(frame.error()));
    if (*frame)
      return direct(fail("inside a frame, drag to an element (to: {ref}) — x / y are the page's own and this drag runs in "
                         "the frame's script"));
    args["x"] = *a->x;
    args["y"] = *a->y;
  }
  return in_page(c, "dnd", std::move(args), 10s);
}

// The open projects an agent may hand files from, and the application's own folders whose
// secret files are refused by name.
std::vector<std::string> open_roots(shell::App& app) {
  auto st = app.try_state<AppState>();
  return st ? st->open_roots() : std::vector<std::string>{};
}

// The checks and the payload of the files an agent names, built on this (blocking) thread:
// paths must be absolute and exist, lie in an open project outside its hidden folders (or
// be files the user agreed to hand over) and never be a credential store; the sizes are
// read before any file is.
Result<json> files_for(Context& c, const std::vector<std::string>& paths) {
  TRY_VOID(ai::check_files(paths));
  auto roots = open_roots(c.app);
  auto own = secret_paths::own_dirs();
  for (const auto& p : paths) TRY_VOID(ai::may_hand_over(p, roots, own, c.agreed_files));
  return ai::file_payload(paths);
}

Outcome upload_branch(Context& c) {
  const auto* a = c.typed.get<Action::Upload>();
  if (!a) return direct(fail("bad action: upload"));
  INPUT_CHOICE(a->input);
  auto site = page_site(page_of(c), c.page_args);
  if (!site) return direct(fail(site.error()));
  auto target = target_of(c.page_args).value_or(json::object());
  ai::Held held(*site);
  auto files = files_for(c, a->files);
  if (!files) return completed(fail(files.error()));
  auto v = site_call(*site, "setFiles", ai::with(target, json{{"files", std::move(*files)}}), 30s);
  if (!v) return completed(fail(v.error()));
  auto out = site->prefixed(ai::with(std::move(*v), json{{"via", "input"}}));
  return completed(dom_input(std::move(out)));
}

Outcome drop_branch(Context& c) {
  const auto* a = c.typed.get<Action::Drop>();
  if (!a) return direct(fail("bad action: drop"));
  auto site = page_site(page_of(c), c.page_args);
  if (!site) return direct(fail(site.error()));
  auto target = target_of(c.page_args).value_or(json::object());
  ai::Held held(*site);
  json files = json::array();
  if (!a->files || a->files->empty()) {
    if (!a->data && !a->html) return completed(fail("pass files (absolute paths), data (text) or html"));
  } else {
    auto read = files_for(c, *a->files);
    if (!read) return completed(fail(read.error()));
    files = std::move(*read);
  }
  json extra = {{"files", std::move(files)},
                {"data", a->data ? json(*a->data) : json(nullptr)},
                {"html", a->html ? json(*a->html) : json(nullptr)}};
  auto v = site_call(*site, "drop", ai::with(target, extra), 30s);
  if (!v) return completed(fail(v.error()));
  return completed(dom_input(site->prefixed(std::move(*v))));
}

#undef INPUT_CHOICE

}  // namespace

std::vector<std::string> files_needing_agreement(shell::App& app, const std::vector<std::string>& paths) {
  return ai::needing_agreement(paths, open_roots(app), secret_paths::own_dirs());
}

void input_branches(Branches& b) {
  b.tab.emplace("click", TabBranch{click_branch});
  b.tab.emplace("hover", TabBranch{[](Context& c) { return in_page(c, "hover", std::move(c.page_args), 20s); }});
  b.tab.emplace("type", TabBranch{type_branch});
  b.tab.emplace("press", TabBranch{press_branch});
  b.tab.emplace("selectOption", TabBranch{select_branch});
  b.tab.emplace("check", TabBranch{check_branch});
  b.tab.emplace("fill", TabBranch{fill_branch});
  b.tab.emplace("scroll", TabBranch{scroll_branch});
  b.tab.emplace("drag", TabBranch{drag_branch});
  b.tab.emplace("upload", TabBranch{upload_branch});
  b.tab.emplace("drop", TabBranch{drop_branch});
}

}  // namespace kivo::browser::agent

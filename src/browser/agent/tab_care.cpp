// Managing a tab as a whole for an agent: closing, showing, duplicating and muting it, its
// page dialog, and its state at a glance.
#include <fmt/format.h>

#include <filesystem>
#include <thread>

#include "browser/agent/dispatch.hpp"
#include "browser/agent/labels.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent/rows.hpp"
#include "browser/page_dialog.hpp"
#include "browser/pages.hpp"
#include "browser/tabs.hpp"
#include "browser/webkit/views.hpp"
#include "platform/json/json.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

constexpr auto kSelectPause = std::chrono::milliseconds(250);

Outcome close(Context& c) {
  if (c.popup) return completed(fail(popup_gone(c.tab, *c.popup)));
  tabstate::Closing closing;
  closing.index = 0;
  if (const auto& place = c.typed.get<Action::Close>()->place) {
    closing.pinned = place->pinned;
    closing.view = place->view;
    closing.index = place->index;
    closing.group = place->group;
  }
  closing.closed_by = "agent";
  if (auto closed = close_tab_as(c.app, c.tab, closing); !closed) return completed(fail(closed.error()));
  return completed(json{{"closed", c.tab}});
}

Outcome select(Context& c) {
  // The event names the tab only, whoever asks (an agent, or the user's "Show it" in
  // Activity): the window makes it the active tab of its view without taking the keyboard.
  c.app.emit("browser:select-tab", json{{"tab", c.tab}});
  std::this_thread::sleep_for(kSelectPause);
  return completed(json{{"selected", c.tab}});
}

Outcome duplicate(Context& c) {
  auto source = tab_info(c.app, c.tab);
  if (!source) return direct(fail("no tab " + c.tab));
  auto request = OpenRequest::make(source->url, source->session, source->window, "agent");
  request.duplicate_of = c.tab;
  auto made = open_tab(c.app, request);
  if (!made) return direct(fail(made.error()));
  c.app.emit_ordered("browser:open", nlohmann::ordered_json{{"tab", made->to_json()},
                                  {"select", false},
                                  {"reveal", false},
                                  {"agent", true},
                                  {"openerTab", c.tab},
                                  {"by", c.actor}});
  announce(c, made->id, "Duplicate of " + source->url);
  auto now = tab_info(c.app, made->id).value_or(*made);
  return completed(json{{"duplicate", now.id}, {"url", now.url}});
}

Outcome mute(Context& c) {
  const auto& a = *c.typed.get<Action::Mute>();
  auto after = set_tab_media(c.app, c.tab, a.audio, a.camera, a.microphone);
  if (!after) return direct(fail(after.error()));
  auto word = [](const std::optional<std::string>& w) { return w ? json(*w) : json(nullptr); };
  // What the engine holds, not only what was asked: the view's own flag, when it has a view.
  bool muted = after->muted;
  if (!after->asleep)
    if (auto held = host::on_main([&] { return host::is_muted(c.tab); })) muted = *held;
  return completed(json{{"muted", muted},
                        {"audible", after->audible},
                        {"camera", word(after->camera)},
                        {"microphone", word(after->microphone)}});
}

Outcome dialog(Context& c) {
  const auto& a = *c.typed.get<Action::Dialog>();
  if (auto info = tab_info(c.app, c.tab); info && info->dialog) {
    bool clean = info->session.kind == model::SessionSpec::Kind::Clean;
    if (auto refused = dialog_password_refused(json(*info->dialog), a.accept, a.password, clean))
      return direct(fail(*refused));
  }
  // The engine's own alert, confirm or prompt is up: it is not one an agent can answer, but
  // telling the agent no dialog is open would send it looking for a page that moves on.
  if (auto info = tab_info(c.app, c.tab); !info || !info->dialog)
    if (auto behind = behind_engine_dialog(c.app, c.tab)) return direct(fail(*behind));
  DialogAnswer answer{a.accept, a.text, a.username, a.password, a.files, a.mute.value_or(false)};
  auto answered = answer_dialog(c.app, c.tab, std::nullopt, answer);
  return direct(answered ? Result<json>(json(nullptr)) : fail(answered.error()));
}

Outcome tab_state_branch(Context& c) { return completed(tab_state(c.app, c.tab)); }

}  // namespace

void tab_care_branches(Branches& b) {
  b.tab.emplace("close", TabBranch{close, false});
  b.tab.emplace("select", TabBranch{select, false});
  b.tab.emplace("duplicate", TabBranch{duplicate, false});
  b.tab.emplace("mute", TabBranch{mute, false});
  b.tab.emplace("dialog", TabBranch{dialog});
  b.tab.emplace("state", TabBranch{tab_state_branch});
}

}  // namespace kivo::browser::agent

// The tab-less history and recent-link actions: each reads the chosen profile's history (or
// the recent links) only after the user's sharing allows that profile.
#include "browser/agent/dispatch.hpp"
#include "browser/agent/policy.hpp"
#include "browser/agent/rows.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

// The arguments with the profile chosen and allowed, or the refusal.
Result<json> shared_profile_args(Context& c) {
  auto profile = TRY(history_profile_of(c.app, c.text("profile")));
  TRY_VOID(consent_for(c.app, model::SessionSpec::profile(profile)));
  json args = c.page_args.is_object() ? c.page_args : json::object();
  args["profile"] = profile;
  return args;
}

Result<json> history(Context& c) {
  auto args = TRY(shared_profile_args(c));
  return agent_history::visits(c.app, args);
}

Result<json> history_delete(Context& c) {
  auto args = TRY(shared_profile_args(c));
  return agent_history::remove(c.app, args);
}

Result<json> recent_links(Context& c) {
  std::vector<LinkRecord> links;
  {
    auto& st = state(c.app);
    auto lock = st.lock();
    links.assign(st.inner().links.begin(), st.inner().links.end());
  }
  auto out = json::array();
  for (const auto& l : agent_history::links_for_agents(links))
    out.push_back(json{{"url", l.url}, {"target", l.target}, {"source", l.source}, {"at", l.at}});
  return json{{"links", std::move(out)}};
}

}  // namespace

void history_branches(Branches& b) {
  b.tabless.emplace("history", history);
  b.tabless.emplace("historyDelete", history_delete);
  b.tabless.emplace("recentLinks", recent_links);
}

}  // namespace kivo::browser::agent

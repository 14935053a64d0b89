// The agents' part in the memory saver: putting a tab to sleep, waking it, keeping it awake.
#include "browser/agent/dispatch.hpp"
#include "browser/agent/rows.hpp"
#include "browser/sleep.hpp"
#include "browser/tabs.hpp"

namespace kivo::browser::agent {
namespace {

using json = nlohmann::json;

// Bytes as whole mebibytes, halves rounded up.
std::uint64_t mib(std::uint64_t bytes) { return (bytes + 524'288) >> 20; }

Outcome sleep_branch(Context& c) {
  auto slept = sleep::sleep_now(c.app, c.tab, sleep::Asker::Agent);
  if (!slept) return completed(fail(slept.error()));
  std::uint64_t freed = 0;
  if (auto it = slept->find("freed"); it != slept->end() && it->is_number_unsigned()) freed = it->get<std::uint64_t>();
  return completed(json{{"asleep", true}, {"freedMb", mib(freed)}});
}

// The frame has woken the tab and waited for its page already.
Outcome wake_branch(Context& c) {
  settle_title(c.app, c.tab);
  return completed(page_state(c.app, c.tab, std::nullopt));
}

Outcome keep_awake_branch(Context& c) {
  bool on = c.typed.get<Action::KeepAwake>()->on;
  update_tab(c.app, c.tab, [&](TabRec& rec) { rec.info.keep_awake = on; });
  return completed(json{{"keepAwake", on}});
}

}  // namespace

void sleep_branches(Branches& b) {
  b.tab.emplace("sleep", TabBranch{sleep_branch, false});
  b.tab.emplace("wake", TabBranch{wake_branch});
  b.tab.emplace("keepAwake", TabBranch{keep_awake_branch, false});
}

}  // namespace kivo::browser::agent

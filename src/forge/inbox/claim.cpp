/*
 * Tests and replaces one recorded window label under a single lock, judging the holder against the
 * app's current window list.
 */
#include "forge/inbox/claim.hpp"

#include <algorithm>

#include "forge/state.hpp"

namespace kivo::forge {

bool NotifyOwner::claim(const std::string& caller, const std::function<bool(const std::string&)>& alive) {
  std::lock_guard lock(mutex_);
  if (owner_ && *owner_ == caller) return true;
  // With "a" recorded and alive, "b" gets false; with "a" gone, "b" falls through and replaces it.
  if (owner_ && alive(*owner_)) return false;
  owner_ = caller;
  return true;
}

std::optional<std::string> NotifyOwner::owner() const {
  std::lock_guard lock(mutex_);
  return owner_;
}

namespace inbox {

Result<shell::Reply> pr_notify_claim(const shell::Invocation& call) {
  auto state = call.app ? call.app->try_state<ForgeState>() : nullptr;
  if (!state) return fail("code hosts are not ready");
  auto* app = call.app;
  // The lambda runs while claim holds its non-recursive mutex, so it must not call claim or owner
  // on the same object.
  bool mine = state->notify_owner.claim(call.window, [app](const std::string& label) {
    auto labels = app->window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  });
  return shell::Reply{nlohmann::json(mine)};
}

}  // namespace inbox
}  // namespace kivo::forge

#pragma once
// The one state object of the code hosts: the shared HTTP client, the pull requests in use,
// the GitHub CLI tokens already asked for (in memory only, never stored) and the sign-ins
// that run now, so that their cancel commands can stop them. Every field has a lock of its
// own, held for one lookup or change and never across a request or a wait.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "forge/accounts/list_memo.hpp"
#include "forge/http/http.hpp"
#include "forge/links.hpp"
#include "forge/ops/guards.hpp"
#include "forge/outbox/locks.hpp"
#include "forge/pr/meta.hpp"
#include "forge/inbox/claim.hpp"

namespace kivo::shell {
class App;
}

namespace kivo::forge {

// Which pull requests the application uses, as keys "{host}/{project}#{number}". The
// pull-requests area reports the open ones after each load of its lists; until it has
// done so once the set is unknown, and nothing can be told unused. Pull requests whose
// diff was read from a local clone are recorded apart and count as used too.
class KeysInUse {
 public:
  // Replaces the open pull requests' keys whole.
  void set_open(std::set<std::string> keys);
  // Notes a pull request whose private refs a local diff fetched.
  void record_diff(std::string key);
  // The union of both collections, or nothing while the open keys were never reported.
  // Takes the open-keys lock, then the diff record's, and holds neither afterwards.
  std::optional<std::set<std::string>> snapshot() const;

 private:
  mutable std::mutex open_mutex_;
  std::optional<std::set<std::string>> open_;
  mutable std::mutex diff_mutex_;
  std::set<std::string> diff_;
};

// A shared flag that a sign-in waits on and its cancel command sets.
class CancelHandle {
 public:
  CancelHandle() : s_(std::make_shared<S>()) {}
  void cancel() const {
    {
      std::lock_guard lock(s_->m);
      s_->cancelled = true;
    }
    s_->cv.notify_all();
  }
  bool cancelled() const {
    std::lock_guard lock(s_->m);
    return s_->cancelled;
  }
  // Waits `d` or until cancelled; true when cancelled (cancellation wins a tie).
  bool wait_for(std::chrono::milliseconds d) const {
    std::unique_lock lock(s_->m);
    s_->cv.wait_for(lock, d, [&] { return s_->cancelled; });
    return s_->cancelled;
  }
  bool same(const CancelHandle& o) const { return s_ == o.s_; }

 private:
  struct S {
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
  };
  std::shared_ptr<S> s_;
};

// The running sign-ins by key: "flow-{8 hex}" for device and Microsoft sign-ins,
// "oauth:{host}" for a browser sign-in with a loopback redirect.
class SignIns {
 public:
  // Inserts `key`; the handle it held before is returned (not cancelled).
  std::optional<CancelHandle> insert(const std::string& key, CancelHandle handle);
  // Removes `key` and answers its handle.
  std::optional<CancelHandle> take(const std::string& key);
  // Removes `key` only while it still holds `handle`.
  void remove_if_same(const std::string& key, const CancelHandle& handle);
  bool contains(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelHandle> map_;
};

// The GitHub CLI tokens last read from `gh`, by account id.
class CliTokens {
 public:
  std::optional<std::string> get(const std::string& id) const;
  void put(const std::string& id, std::string token);
  void drop(const std::string& id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> map_;
};

struct ForgeState {
  explicit ForgeState(http::Http client) : http(std::move(client)) {}
  http::Http http;
  KeysInUse keys_in_use;
  // The clones into which pull-request heads were fetched, swept when those close.
  LocalRefRegistry local_refs;
  CliTokens tokens;
  SignIns sign_ins;
  PrMetaCache meta;
  accounts::ListMemo account_list;
  ops::Guards guards;
  // The comments being sent and the review lock of each pull request.
  outbox::ReviewShared review;
  NotifyOwner notify_owner;
  // Opens a page for the user without waiting for it (a sign-in page), where the link
  // settings send it: set by the application where it registers this state, since it knows
  // the built-in browser. The error text when it cannot; unset, the desktop's browser opens it.
  std::function<std::optional<std::string>(shell::App& app, const std::string& url, const std::string& purpose)>
      open_link;
};

}  // namespace kivo::forge

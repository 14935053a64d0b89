/*
 * Routes a call by method name to the back end and carries the cancellation that goes with it. The
 * reply handed to the back end and dispatch's own refusals share one Once, so whichever answers
 * first wins. Copies of a Cancel share one state: cancelling through one runs the handlers
 * registered through another.
 */
#include "control/server/dispatch.hpp"

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "control/protocol/text.hpp"

namespace kivo::control::server {

using protocol::RpcError;

Cancel::Cancel() : state_(std::make_shared<State>()) {}

bool Cancel::cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void Cancel::on_cancel(std::function<void()> handler) const {
  {
    // The flag is tested under the lock cancel() takes, so a handler is either in the list that
    // cancel() swaps out or runs at once below; none is lost in between.
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      state_->handlers.push_back(std::move(handler));
      return;
    }
  }
  handler();
}

void Cancel::cancel() const {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled.load(std::memory_order_relaxed)) return;
    state_->cancelled.store(true, std::memory_order_release);
    handlers.swap(state_->handlers);
  }
  // Run after the lock is released, so a handler may call on_cancel on the same state without
  // deadlock.
  for (auto& h : handlers) h();
}

namespace {

// A completion that fires at most once and never after the call was abandoned. The
// dispatcher keeps it too, so a back end that throws after taking its completion still
// gets its call answered.
class Once {
 public:
  Once(Cancel cancel, Completion done) : cancel_(std::move(cancel)), done_(std::move(done)) {}
  void fire(protocol::RpcResult<nlohmann::json> r) {
    if (cancel_.cancelled() || fired_.exchange(true)) return;
    done_(std::move(r));
  }

 private:
  Cancel cancel_;
  Completion done_;
  std::atomic<bool> fired_{false};
};

}  // namespace

void dispatch(Backend& backend, const protocol::Caller& caller, std::string_view method, const nlohmann::json& params,
              Cancel cancel, Completion done, std::optional<std::string_view> duplicate) {
  auto once = std::make_shared<Once>(cancel, std::move(done));
  auto refuse = [&](RpcError e) { once->fire(std::unexpected(std::move(e))); };
  Completion reply = [once](protocol::RpcResult<nlohmann::json> r) { once->fire(std::move(r)); };
  try {
    if (method == "actions.list") {
      protocol::ListParams lp;
      if (!params.is_null() || duplicate) {
        auto read = protocol::read_list_params(params, duplicate);
        if (!read) return refuse(RpcError::invalid_params(read.error()));
        lp = std::move(*read);
      }
      backend.list(caller, lp, cancel, std::move(reply));
      return;
    }
    if (method == "actions.call") {
      auto read = protocol::read_call_params(params, duplicate);
      if (!read) return refuse(RpcError::invalid_params(fmt::format("bad actions.call: {}", read.error())));
      protocol::CallParams cp = std::move(*read);
      // Trimming serves this test only: an action of two spaces is refused, while " x " reaches
      // the back end untrimmed.
      if (protocol::trim_unicode(cp.action).empty()) return refuse(RpcError::invalid_params("`action` is required"));
      if (cp.args.is_null()) cp.args = nlohmann::json::object();
      if (!cp.args.is_object()) return refuse(RpcError::invalid_params("`args` must be an object"));
      auto timeout = protocol::call_timeout_for(cp.timeout_ms, cp.args);
      backend.call(caller, cp, timeout, cancel, std::move(reply));
      return;
    }
    refuse(RpcError::make(protocol::kMethodNotFound, fmt::format("Method not found: {}", method)));
  } catch (const std::exception& e) {
    // The back end may already own `reply`, so the refusal goes through `once`; had the call been
    // answered before the throw, this error is dropped.
    refuse(RpcError::make(protocol::kFailed, e.what()));
  }
}

}  // namespace kivo::control::server

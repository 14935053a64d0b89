#pragma once
// The action back end as the control server calls it, and the cancellation handle that
// tells it a call was abandoned. The control core implements the back end; the server
// only validates, dispatches and delivers answers.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/protocol/protocol.hpp"

namespace kivo::control::server {

// Tells one back-end operation that nobody waits for its answer any more (the agent hung
// up). Copies share one state. Handlers run once, on the thread that cancels, outside any
// lock of this object; a handler registered after the cancellation runs at once.
class Cancel {
 public:
  Cancel();
  bool cancelled() const;
  void on_cancel(std::function<void()> handler) const;
  void cancel() const;

 private:
  struct State {
    std::mutex mutex;
    // Set under the mutex; read without it, since every answer asks.
    std::atomic<bool> cancelled{false};
    std::vector<std::function<void()>> handlers;
  };
  std::shared_ptr<State> state_;
};

// How a back-end operation answers: at most once, from any thread. After its Cancel has
// fired, an answer is discarded.
using Completion = std::function<void(protocol::RpcResult<nlohmann::json>)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // `list` and `call` are called on the connection's own thread, which serves its socket:
  // they check the call, hand any work that takes time elsewhere and return at once. An
  // answer given before returning is sent after the replies to the other requests that
  // arrived with it.

  // Lists the actions a caller may call; answers an object with "actions" (and possibly
  // "warning" and "code").
  virtual void list(const protocol::Caller& caller, const protocol::ListParams& params, Cancel cancel,
                    Completion done) = 0;

  // Runs one action. `params.args` is always an object and `params.action` never blank;
  // the back end applies `timeout` to work it hands to a window.
  virtual void call(const protocol::Caller& caller, const protocol::CallParams& params,
                    std::chrono::milliseconds timeout, Cancel cancel, Completion done) = 0;

  // An opaque text that changes whenever the set of actions may have changed. Called on the
  // connection's own thread: it must answer at once.
  virtual std::string actions_version() = 0;
};

}  // namespace kivo::control::server

#pragma once
// Which window notifies about pull requests: the first window to ask holds it until another
// asks once it is gone, so that several windows never notify twice. The record is never
// cleared, only replaced.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell/shell.hpp"

namespace kivo::forge {

class NotifyOwner {
 public:
  // True when `caller` holds the claim after the call; `alive` tells whether a window with
  // the recorded label still exists (asked under the lock).
  bool claim(const std::string& caller, const std::function<bool(const std::string&)>& alive);
  std::optional<std::string> owner() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> owner_;
};

namespace inbox {
// The command (on the main thread, which owns the window list): the window comes from the
// shell's record of the caller, never from the arguments.
Result<shell::Reply> pr_notify_claim(const shell::Invocation& call);
}  // namespace inbox

}  // namespace kivo::forge

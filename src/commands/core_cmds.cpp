#include "commands/core_cmds.hpp"

#include <map>
#include <string_view>

#include "commands/pipeline.hpp"
#include "platform/runtime/runtime.hpp"

namespace kivo::core_cmds {
namespace {

using Body = void (*)(shell::Invocation&);

struct Entry {
  Body body;
  bool inline_;  // answered on the delivering thread; otherwise one task per call
};

// The commands built so far. Names are compared whole and case-sensitively; a name that is
// not here is not handled and ends with "Command {} not found".
const std::map<std::string_view, Entry>& table() {
  static const std::map<std::string_view, Entry> t = {
      {"app_perf", {&app_perf, true}},
      {"path_home", {&path_home, true}},
      {"platform_caps", {&platform_caps, true}},
      {"notify_user", {&notify_user, true}},
      {"retract_notification", {&retract_notification, true}},
      {"drag_dropped_paths", {&drag_dropped_paths, true}},
      {"settings_load", {&settings_load, false}},
      {"settings_patch", {&settings_patch, false}},
      {"kv_load", {&kv_load, false}},
      {"kv_save", {&kv_save, false}},
      {"secret_list", {&secret_list, false}},
      {"secret_set", {&secret_set, false}},
      {"secret_status", {&secret_status, false}},
      {"fs_secret_stores", {&fs_secret_stores, false}},
  };
  return t;
}

}  // namespace

bool handler(shell::Invocation& call) {
  auto it = table().find(call.name);
  if (it == table().end()) return false;
  Entry entry = it->second;
  if (entry.inline_) {
    entry.body(call);
    return true;
  }
  runtime::spawn([body = entry.body, call = std::move(call)]() mutable { body(call); });
  return true;
}

}  // namespace kivo::core_cmds

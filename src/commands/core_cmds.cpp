#include "commands/core_cmds.hpp"

#include <map>
#include <string_view>

#include "commands/file_cmds.hpp"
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
      {"project_open", {&project_open, false}},
      {"project_close", {&project_close, false}},
      {"project_list", {&project_list, false}},
      {"project_list_dir", {&project_list_dir, false}},
      {"project_canonical", {&project_canonical, false}},
      {"open_in_editor", {&open_in_editor, false}},
      {"reveal_in_finder", {&reveal_in_finder, false}},
      {"path_open", {&path_open, false}},
      {"ref_stat", {&ref_stat, false}},
      {"fs_read_text", {&fs_read_text, false}},
      {"fs_read_text_view", {&fs_read_text_view, false}},
      {"fs_read_base64", {&fs_read_base64, false}},
      {"fs_read_bytes", {&fs_read_bytes, false}},
      {"fs_read_range", {&fs_read_range, false}},
      {"fs_read_asset", {&fs_read_asset, false}},
      {"fs_read_dep", {&fs_read_dep, false}},
      {"fs_sniff", {&fs_sniff, false}},
      {"fs_exists", {&fs_exists, false}},
      {"fs_write_text", {&fs_write_text, false}},
      {"fs_write_bytes", {&fs_write_bytes, false}},
      {"fs_create_file", {&fs_create_file, false}},
      {"fs_create_dir", {&fs_create_dir, false}},
      {"fs_rename", {&fs_rename, false}},
      {"fs_trash", {&fs_trash, false}},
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

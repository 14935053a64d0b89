#include "commands/core_cmds.hpp"

#include <map>
#include <string_view>

#include "commands/file_cmds.hpp"
#include "commands/pipeline.hpp"
#include "platform/shell/places.hpp"

namespace kivo::core_cmds {

using shell::Place;

// Answers from memory are given at once on the thread that delivers the call, the GTK main
// thread for the page's calls: the timing report, the capability flags, the home folder, a
// posted or retracted notification and the files of the latest drop. A post hands the
// notification to the desktop's notification service without waiting there, and answers when
// the service's reply comes back to that thread, so the windows never wait with it (a
// wedged service answers only after seconds). Every other body touches files, the keychain, the
// session bus or other programs, and runs on the blocking pool from its first step (looking
// roots up included), answering from there; cancelling a spreadsheet read is a task of its
// own.
//
// Names are compared whole and case-sensitively; a name that is not here is not handled and
// ends with "Command {} not found".
const shell::CommandTable& commands() {
  static const shell::CommandTable t = {
      {"app_perf", {&app_perf, Place::Main}},
      {"path_home", {&path_home, Place::AtOnce}},
      {"platform_caps", {&platform_caps, Place::Main}},
      {"notify_user", {&notify_user, Place::Main}},
      {"retract_notification", {&retract_notification, Place::Main}},
      {"drag_dropped_paths", {&drag_dropped_paths, Place::AtOnce}},
      {"text_match", {&text_match, Place::Blocking}},
      {"settings_load", {&settings_load, Place::Blocking}},
      {"settings_patch", {&settings_patch, Place::Blocking}},
      {"kv_load", {&kv_load, Place::Blocking}},
      {"kv_save", {&kv_save, Place::Blocking}},
      {"secret_list", {&secret_list, Place::Blocking}},
      {"secret_set", {&secret_set, Place::Blocking}},
      {"fs_secret_stores", {&fs_secret_stores, Place::Blocking}},
      {"project_open", {&project_open, Place::Blocking}},
      {"project_close", {&project_close, Place::Blocking}},
      {"project_list", {&project_list, Place::Blocking}},
      {"project_list_dir", {&project_list_dir, Place::Blocking}},
      {"project_canonical", {&project_canonical, Place::Blocking}},
      {"open_in_editor", {&open_in_editor, Place::Blocking}},
      {"reveal_in_finder", {&reveal_in_finder, Place::Blocking}},
      {"path_open", {&path_open, Place::Blocking}},
      {"ref_stat", {&ref_stat, Place::Blocking}},
      {"fs_read_text", {&fs_read_text, Place::Blocking}},
      {"fs_read_text_view", {&fs_read_text_view, Place::Blocking}},
      {"fs_read_base64", {&fs_read_base64, Place::Blocking}},
      {"fs_read_bytes", {&fs_read_bytes, Place::Blocking}},
      {"fs_read_range", {&fs_read_range, Place::Blocking}},
      {"fs_read_asset", {&fs_read_asset, Place::Blocking}},
      {"media_url", {&media_url, Place::Blocking}},
      {"fs_read_dep", {&fs_read_dep, Place::Blocking}},
      {"fs_sniff", {&fs_sniff, Place::Blocking}},
      {"fs_exists", {&fs_exists, Place::Blocking}},
      {"fs_write_text", {&fs_write_text, Place::Blocking}},
      {"fs_write_bytes", {&fs_write_bytes, Place::Blocking}},
      {"fs_import", {&fs_import, Place::Blocking}},
      {"fs_import_external", {&fs_import_external, Place::Blocking}},
      {"drop_open_target", {&drop_open_target, Place::Blocking}},
      {"drop_stash_bytes", {&drop_stash_bytes, Place::Blocking}},
      {"drop_stash_paths", {&drop_stash_paths, Place::Blocking}},
      {"fs_create_file", {&fs_create_file, Place::Blocking}},
      {"fs_create_dir", {&fs_create_dir, Place::Blocking}},
      {"fs_rename", {&fs_rename, Place::Blocking}},
      {"fs_trash", {&fs_trash, Place::Blocking}},
      {"fs_read_sheet", {&fs_read_sheet, Place::Blocking}},
      {"sheet_cancel", {&sheet_cancel, Place::Task}},
      {"fs_thumbnail", {&fs_thumbnail, Place::Blocking}},
  };
  return t;
}

bool handler(shell::Invocation& call) { return shell::dispatch(commands(), call); }

}  // namespace kivo::core_cmds

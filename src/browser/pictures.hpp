#pragma once
// The saved pictures of tabs, for the previews of the tab column and behind sleeping tabs.
#include "platform/shell/command_table.hpp"

namespace kivo::browser {

void picture_commands(shell::CommandTable& table);

}  // namespace kivo::browser

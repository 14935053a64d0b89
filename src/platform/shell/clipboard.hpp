#pragma once
// The desktop's clipboard, for text the interface could not put there itself (a page's
// clipboard may refuse a write that comes long after the user's press). Main thread only.
#include <string>

namespace kivo::shell {

// Puts `text` on the desktop clipboard; false where there is no display to hold it.
bool set_clipboard_text(const std::string& text);

}  // namespace kivo::shell

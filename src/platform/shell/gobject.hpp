#pragma once
// The GObject handle under the shell's name; it lives in platform/glib.hpp with the other
// GLib handles.
#include "platform/glib.hpp"

namespace kivo::shell {

using glib::GPtr;

}  // namespace kivo::shell

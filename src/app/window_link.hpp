#pragma once
// What the windows area asks of the others: the quit handshake, the menu picks other areas
// own, and the pause item's mark. Composed here so the windows area includes none of them.
#include "windows/windows.hpp"

namespace kivo {

windows::Hooks window_hooks();

}  // namespace kivo

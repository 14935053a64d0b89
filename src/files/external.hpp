#pragma once
// What the files area offers other areas of the files that come from outside every project:
// drops onto windows and the views' navigation guard, what a dropped folder can open as,
// references to outside files, and the files a window may show though no project holds them.
#include "files/external/dragdrop.hpp"
#include "files/external/dropopen.hpp"
#include "files/external/extref.hpp"
#include "files/external/openfile.hpp"

#pragma once
// What the browser offers other areas of its content blocking: the kept preferences that
// follow the settings, wired at start-up.
#include "browser/blocking/blocking.hpp"

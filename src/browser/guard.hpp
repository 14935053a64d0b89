#pragma once
// What the browser offers other areas of its address checks: what typed text is (an address,
// a search or refused), and the checks every address passes before it is loaded or opened.
#include "browser/guard/guard.hpp"

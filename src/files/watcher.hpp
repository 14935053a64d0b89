#pragma once
// What the files area offers other areas of an open project's watching: the watcher itself
// and the project's ignore rules, which listings and searches follow too.
#include "files/watcher/ignore.hpp"
#include "files/watcher/watcher.hpp"

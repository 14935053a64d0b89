#pragma once
// The browser's records other areas share with it: the session a tab keeps its data in, the
// record of a tab as it is announced (with the page dialog it may hold open), and how an
// installed app's tab is shown.
#include "browser/model/page_dialog.hpp"
#include "browser/model/session.hpp"
#include "browser/model/tab_info.hpp"
#include "browser/model/tab_mode.hpp"

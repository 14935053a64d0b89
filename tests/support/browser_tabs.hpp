#pragma once
// A tab's record put straight into the browser's state, for tests of commands that read and
// change records only: no view and no page behind it, in the default profile's container.
#include <functional>
#include <string>
#include <utility>

#include "browser/browser.hpp"

namespace kivo::testing {

// Adds tab `id` at `url`; `more` sets whatever else the test needs on the record first.
inline void put_tab(shell::App& app, const std::string& id, const std::string& url = "https://a.example/",
                    const std::function<void(browser::TabRec&)>& more = {}) {
  auto& st = browser::state(app);
  auto lock = st.lock();
  browser::TabRec rec;
  rec.info.id = id;
  rec.info.url = url;
  rec.container = "profile:default";
  if (more) more(rec);
  st.inner().tabs.emplace(id, std::move(rec));
}

}  // namespace kivo::testing

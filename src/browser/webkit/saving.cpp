// Saving a live tab's state into its saved record: now, five seconds after it is hidden, and
// the state a duplicate of it starts with.
#include <webkit2/webkit2.h>

#include <chrono>

#include <fmt/format.h>

#include "browser/browser.hpp"
#include "browser/webkit/host.hpp"
#include "browser/webkit/probe.hpp"
#include "browser/webkit/views.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace {

struct Live {
  std::string address;
  std::optional<std::string> state;
};

// The main-thread step: the view's address, or none when the tab has no live view. The view
// is not asked for its session state here, so a save writes only the tab's description.
std::optional<Live> live_view(const std::string& id) {
  auto address = host::view_url(id);
  if (!address) return std::nullopt;
  return Live{*address, std::nullopt};
}

// What a save takes from the tab's entry once the main thread has answered, and the marks it
// leaves there; none when the tab is gone or asleep. The lock is held only for this.
struct Taken {
  std::filesystem::path dir;
  tabstate::Meta meta;
  std::optional<std::string> state;
  std::optional<std::string> picture;
};

std::optional<Taken> take_for_save(shell::App& app, const std::string& id, Live live) {
  auto now = now_ms();
  auto& st = state(app);
  auto lock = st.lock();
  auto& in = st.inner();
  auto it = in.tabs.find(id);
  if (it == in.tabs.end() || it->second.info.asleep) return std::nullopt;
  auto& rec = it->second;
  Taken out;
  rec.saved_url = live.address.empty() ? rec.info.url : live.address;
  rec.saved_at = now;
  if (live.state) rec.saved_state = live.state;
  if (rec.picture_new && rec.picture) out.picture = rec.picture;
  rec.picture_new = false;
  out.meta = rec.meta(now);
  out.dir = in.browser_dir / "tabstate";
  out.state = std::move(live.state);
  return out;
}

}  // namespace

void save_state_blocking(shell::App& app, const std::string& id) {
  // A main loop that has ended leaves nothing to ask: what was saved last stands.
  auto asked = host::on_main([&id] { return live_view(id); });
  if (!asked || !*asked) return;
  auto taken = take_for_save(app, id, std::move(**asked));
  if (!taken) return;
  (void)tabstate::write(taken->dir, taken->meta, taken->state, taken->picture);
}

void save_state(shell::App& app, const std::string& id) {
  // No thread waits for the main thread here: the task hands the save step over, the main
  // thread answers by starting the rest, and only the file write goes to the blocking pool.
  // A step dropped unrun (the main loop has ended) or a tab without a live view writes nothing.
  runtime::spawn([&app, id, job = state(app).job()]() mutable {
    shell::post([&app, id, job = std::move(job)]() mutable {
      auto live = live_view(id);
      if (!live) return;
      runtime::spawn([&app, id, live = std::move(*live), job = std::move(job)]() mutable {
        auto taken = take_for_save(app, id, std::move(live));
        if (!taken) return;
        runtime::spawn_blocking([taken = std::move(*taken), job = std::move(job)] {
          (void)tabstate::write(taken.dir, taken.meta, taken.state, taken.picture);
        });
      });
    });
  });
}

void save_soon(shell::App& app, const std::string& id) {
  runtime::after(std::chrono::seconds(5), [&app, id, job = state(app).job()] {
    {
      auto& st = state(app);
      auto lock = st.lock();
      auto it = st.inner().tabs.find(id);
      if (it == st.inner().tabs.end() || it->second.info.asleep || it->second.visible) return;
    }
    save_state(app, id);
  });
}

Result<Duplicate> duplicate_state(shell::App& app, const std::string& id) {
  Duplicate out;
  std::filesystem::path dir;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    auto it = in.tabs.find(id);
    if (it == in.tabs.end()) return fail(fmt::format("no tab {} — list them with browser.tabs", id));
    out.state = it->second.saved_state;
    out.meta = it->second.meta(now_ms());
    dir = in.browser_dir / "tabstate";
  }
  // The main thread is not asked: a live view is never asked for its back and forward list,
  // so its answer could hold no state bytes, and the opening that called waits for the main
  // thread only to make its own view. The state kept in the entry stands, else the one saved
  // on disk.
  // The caller, tab opening, already runs where files may be read.
  if (!out.state && out.meta.session.kind != model::SessionSpec::Kind::Clean) out.state = tabstate::read_state(dir, id);
  return out;
}

}  // namespace kivo::browser

// Emptying a session's web data, in its open tabs through the engine or on disk.
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <system_error>

#include "browser/browser.hpp"
#include "browser/webkit/host.hpp"
#include "platform/glib.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/main_thread.hpp"

namespace kivo::browser {
namespace fs = std::filesystem;
namespace {

constexpr auto kWait = std::chrono::seconds(10);

// Empties the container's context through the engine (its network process may still hold
// the cookie store open), drops the context and deletes the directory, all on the main
// thread; `done` hears whether the directory is gone.
void remove_store(const model::StoreEnv& env, const std::string& key, std::function<void(bool)> done) {
  auto dir = model::dir_of(env.base, env.secret, key);
  shell::post([key, dir, done = std::move(done)]() mutable {
    webkit::clear_context(key, [key, dir, done = std::move(done)](bool) mutable {
      webkit::drop_context(key);
      done(remove_container_dir(dir));
    });
  });
}

}  // namespace

Result<std::size_t> clear_session(shell::App& app, const model::SessionSpec& session) {
  TRY_VOID(ensure_loaded(app));
  auto& st = state(app);
  std::string key;
  std::vector<std::pair<std::string, std::string>> tabs;  // tab id, its container key
  {
    auto lock = st.lock();
    auto& in = st.inner();
    auto c = model::container_for(session, in.profiles, in.env(), in.window_runs, 0);
    if (!c) {
      if (session.kind == model::SessionSpec::Kind::Window) return 0;
      return fail(c.error());
    }
    key = c->key;
    for (const auto& [id, rec] : in.tabs) {
      bool ours = session.kind == model::SessionSpec::Kind::Clean
                      ? rec.info.session.kind == model::SessionSpec::Kind::Clean
                      : rec.container == key;
      if (ours) tabs.emplace_back(id, rec.container);
    }
  }
  bool listed = false;
  model::StoreEnv env;
  {
    auto lock = st.lock();
    auto& in = st.inner();
    in.permissions.forget_container(key);
    // Written before the lock is let go, as a reset's are: whoever takes the lock next finds
    // the file saying what memory says.
    if (auto decisions = permissions_to_write(in)) decisions->save();
    listed = std::find(in.profiles.stores.begin(), in.profiles.stores.end(), key) != in.profiles.stores.end();
    env = in.env();
  }
  if (!tabs.empty()) {
    auto countdown = std::make_shared<Countdown>(tabs.size());
    auto finished = countdown->future();
    auto posted = shell::try_call_on_main([&tabs, countdown] {
      for (const auto& [id, container] : tabs) {
        auto* view = webkit::view_of(id);
        if (!view) {
          countdown->done();
          continue;
        }
        // The page reloads only once the engine has emptied the data it would read back.
        webkit::clear_view_data(view, [view = glib::GPtr<WebKitWebView>::ref(view), countdown](bool) {
          webkit_web_view_reload(view.get());
          countdown->done();
        });
      }
    });
    if (!posted) {
      const auto& error = posted.error();
      return fail(error == shell::kMainDropped ? error : "main thread unavailable: " + error);
    }
    finished.wait_for(kWait);
    return tabs.size();
  }
  if (!listed) return 0;
  std::future<bool> future;
  {
    // The completion holds the only reference to the promise, so a completion dropped
    // without a call (the main loop ended before the removal ran) breaks it at once.
    auto outcome = std::make_shared<std::promise<bool>>();
    future = outcome->get_future();
    remove_store(env, key, [outcome = std::move(outcome)](bool ok) { outcome->set_value(ok); });
  }
  bool removed = false;
  if (future.wait_for(kWait) == std::future_status::ready) {
    // A broken promise: the data was not removed either.
    try {
      removed = future.get();
    } catch (const std::future_error&) {
    }
  }
  if (!removed) return fail("the session's data could not be removed — try again after its pages close");
  return 0;
}

Status remove_session_data(shell::App& app, const model::SessionSpec& session) {
  TRY_VOID(ensure_loaded(app));
  std::string key;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    auto c = TRY(model::container_for(session, in.profiles, in.env(), in.window_runs, 0));
    key = c.key;
  }
  retire_container(app, key);
  return {};
}

}  // namespace kivo::browser

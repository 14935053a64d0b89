#include "browser/profile_cmds.hpp"

#include <mutex>

#include <fmt/format.h>

#include "browser/tabs.hpp"
#include "platform/crypto/random.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/args.hpp"
#include "platform/text.hpp"

namespace kivo::browser {
namespace {

using shell::Invocation;
using shell::Reply;
using json = nlohmann::json;

std::mutex& forget_mutex() {
  static std::mutex m;
  return m;
}
std::function<void(shell::App&, const std::string&)>& forget_hook() {
  static std::function<void(shell::App&, const std::string&)> f;
  return f;
}

void announce(shell::App& app) { app.emit("browser:profiles", json(nullptr)); }

// Runs `change` on the profile document under the lock and saves a copy of it once the lock
// is let go (a slow disk holds up no tab); announces success.
Status change_profiles(shell::App& app, const std::function<Status(model::ProfileFile&)>& change) {
  TRY_VOID(ensure_loaded(app));
  std::optional<ProfilesCopy> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    TRY_VOID(change(st.inner().profiles));
    copy = profiles_to_write(st.inner());
  }
  if (copy) copy->save();
  announce(app);
  return {};
}

}  // namespace

void set_profile_forget(std::function<void(shell::App&, const std::string&)> forget) {
  std::lock_guard lock(forget_mutex());
  forget_hook() = std::move(forget);
}

Result<model::Profile> browser_profile_add(shell::App& app, const std::string& name, std::optional<std::string> color) {
  auto id = "p" + crypto::random_hex(8);
  model::Profile made;
  TRY_VOID(change_profiles(app, [&](model::ProfileFile& doc) -> Status {
    made = TRY(doc.add_colored(name, id, color));
    return {};
  }));
  return made;
}

Status browser_profile_rename(shell::App& app, const std::string& id, const std::string& name) {
  return change_profiles(app, [&](model::ProfileFile& doc) { return doc.rename(id, name); });
}

Status browser_profile_default(shell::App& app, const std::string& id) {
  return change_profiles(app, [&](model::ProfileFile& doc) { return doc.set_default(id); });
}

Status browser_profile_color(shell::App& app, const std::string& id, const std::string& color) {
  if (!model::valid_color(color)) return fail("a profile color is #rrggbb");
  return change_profiles(app, [&](model::ProfileFile& doc) -> Status {
    for (auto& p : doc.profiles)
      if (p.id == id) {
        p.color = text::ascii_lower(color);
        return {};
      }
    return fail("no such profile");
  });
}

Status browser_profile_remove(shell::App& app, const std::string& id) {
  TRY_VOID(ensure_loaded(app));
  auto key = "profile:" + id;
  auto session = model::SessionSpec::profile(id);
  std::vector<std::string> tabs;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    // The refusals come before anything closes: a refused removal leaves every tab open.
    if (in.profiles.profiles.size() < 2) return fail("the last profile cannot be deleted");
    if (!in.profiles.get(id)) return fail("no such profile");
    for (const auto& tab : in.order)
      if (auto it = in.tabs.find(tab); it != in.tabs.end() && (it->second.info.session == session || it->second.container == key))
        tabs.push_back(tab);
  }
  for (const auto& tab : tabs) (void)close_tab_as(app, tab, {});
  bool stored = false;
  std::optional<ProfilesCopy> copy;
  {
    auto& st = state(app);
    auto lock = st.lock();
    auto& in = st.inner();
    TRY_VOID(in.profiles.remove(id));
    in.history.forget(in.browser_dir / "history", id);
    auto& stores = in.profiles.stores;
    stored = std::find(stores.begin(), stores.end(), key) != stores.end();
    if (!stored) copy = profiles_to_write(in);
  }
  if (copy) copy->save();
  if (stored) retire_container(app, key);
  std::function<void(shell::App&, const std::string&)> forget;
  {
    std::lock_guard lock(forget_mutex());
    forget = forget_hook();
  }
  if (forget) forget(app, id);
  announce(app);
  return {};
}

namespace {

Result<Reply> add_cmd(const Invocation& call) {
  auto name = TRY(args::required<std::string>(call, "name"));
  auto color = TRY(args::optional<std::string>(call, "color"));
  auto made = TRY(browser_profile_add(*call.app, name, color));
  std::string out;
  made.write(out);
  return shell::JsonText{std::move(out)};
}

Result<Reply> rename_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto name = TRY(args::required<std::string>(call, "name"));
  TRY_VOID(browser_profile_rename(*call.app, id, name));
  return json(nullptr);
}

Result<Reply> default_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(browser_profile_default(*call.app, id));
  return json(nullptr);
}

Result<Reply> remove_cmd(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  TRY_VOID(browser_profile_remove(*call.app, id));
  return json(nullptr);
}

}  // namespace

void profile_commands(shell::CommandTable& t) {
  // A change of the profile document takes the browser's lock, writes the file once it is let
  // go and tells the windows: nothing there waits on another thread.
  t.insert({"browser_profile_add", {add_cmd, shell::Place::Task}});
  t.insert({"browser_profile_rename", {rename_cmd, shell::Place::Task}});
  t.insert({"browser_profile_default", {default_cmd, shell::Place::Task}});
  // A removal closes the profile's tabs first, each saved and its view let go on the main
  // thread while the removal waits: it stays on the blocking pool.
  t.insert({"browser_profile_remove", {remove_cmd, shell::Place::Blocking}});
}

}  // namespace kivo::browser

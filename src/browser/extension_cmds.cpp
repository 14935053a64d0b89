// The extension list. This platform lists unpacked extensions and never runs one.
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/headless.hpp"
#include "browser/browser.hpp"
#include "browser/default_browser.hpp"
#include "browser/model/extensions.hpp"
#include "browser/model/read.hpp"
#include "files/fsops.hpp"
#include "platform/crypto/random.hpp"
#include "platform/diag.hpp"
#include "platform/shell/args.hpp"

namespace kivo::browser {
namespace {

namespace fs = std::filesystem;
using shell::Invocation;
using shell::Reply;
using json = nlohmann::json;

// The list as loaded from the browser's folder; one writer of extensions.json, under this lock.
struct List {
  std::mutex mutex;
  std::optional<std::pair<fs::path, std::vector<extensions::Installed>>> loaded;
};
List& list_cache() {
  static List l;
  return l;
}

Result<fs::path> base(shell::App& app) {
  TRY_VOID(ensure_loaded(app));
  auto& st = state(app);
  auto lock = st.lock();
  return st.inner().browser_dir;
}

// Replaced whole, never torn; a list the user links in from elsewhere is written where the
// link points, so the link stays and keeps the change.
Status save(const fs::path& dir, const std::vector<extensions::Installed>& items) {
  if (auto written = fsops::atomic_write_through(dir / "extensions.json", extensions::to_text(items), 0600); !written)
    return fail(fmt::format("cannot save the extensions list: {}", written.error().message()));
  return {};
}

// The records for `dir` (lock held): from the file the first time, headless folders added.
std::vector<extensions::Installed>& load(const fs::path& dir) {
  auto& c = list_cache();
  if (c.loaded && c.loaded->first == dir) return c.loaded->second;
  std::vector<extensions::Installed> items;
  if (auto text = model::read_file(dir / "extensions.json")) items = extensions::parse(*text);
  if (headless::on()) {
    std::size_t added = 0;
    for (const auto& folder : extensions::seed_folders(extensions::seed_value())) {
      bool known = std::any_of(items.begin(), items.end(), [&](const auto& e) { return extensions::same_folder(e.path, folder); });
      if (known) continue;
      auto made = extensions::add_to(items, folder, "kivoext-" + crypto::random_hex(8));
      if (made) added++;
      else fmt::print(stderr, "kivo headless: extension not added: {}: {}\n", folder, made.error());
    }
    if (added > 0) (void)save(dir, items);
  }
  c.loaded = std::pair{dir, std::move(items)};
  return c.loaded->second;
}

Result<Reply> view_of(const fs::path& dir) {
  std::lock_guard lock(list_cache().mutex);
  return shell::JsonText{extensions::view(load(dir)).dump()};
}

Result<Reply> browser_extensions(const Invocation& call) {
  auto dir = TRY(base(*call.app));
  return view_of(dir);
}

Result<Reply> browser_extension_add(const Invocation& call) {
  TRY(args::required<std::string>(call, "path"));
  return fail(extensions::kReason);
}

// Changes the list under its lock and saves it; announces the change.
Result<Reply> change(const Invocation& call, const std::function<bool(std::vector<extensions::Installed>&)>& edit) {
  auto dir = TRY(base(*call.app));
  {
    std::lock_guard lock(list_cache().mutex);
    auto& items = load(dir);
    if (!edit(items)) return fail("no such extension");
    TRY_VOID(save(dir, items));
  }
  call.app->emit("browser:extensions", json(nullptr));
  return view_of(dir);
}

Result<Reply> browser_extension_enable(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto on = TRY(args::required<bool>(call, "on"));
  return change(call, [&](auto& items) {
    for (auto& e : items)
      if (e.id == id) {
        e.enabled = on;
        return true;
      }
    return false;
  });
}

Result<Reply> browser_extension_remove(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  return change(call, [&](auto& items) { return std::erase_if(items, [&](const auto& e) { return e.id == id; }) > 0; });
}

}  // namespace

// Each step of these is a lock and a read or a rewrite of the small list file: tasks that
// wait for nothing. The default-browser commands come with them from their own module.
void extension_commands(shell::CommandTable& t) {
  t.insert({"browser_extensions", {browser_extensions, shell::Place::Task}});
  t.insert({"browser_extension_add", {browser_extension_add, shell::Place::Task}});
  t.insert({"browser_extension_enable", {browser_extension_enable, shell::Place::Task}});
  t.insert({"browser_extension_remove", {browser_extension_remove, shell::Place::Task}});
  default_browser::commands(t);
}

}  // namespace kivo::browser

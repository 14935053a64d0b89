// The saved pictures of tabs. This engine takes no fresh pictures of pages: a live page's
// thumbnail answers nothing, and a tab's picture is the one kept with its record or saved
// beside its state (from a run that could take one).
#include "browser/pictures.hpp"

#include "browser/browser.hpp"
#include "browser/model/tabstate.hpp"
#include "platform/shell/args.hpp"

namespace kivo::browser {
namespace {

using shell::Invocation;
using shell::Reply;

Result<Reply> browser_tab_picture(const Invocation& call) {
  auto id = TRY(args::required<std::string>(call, "id"));
  auto& app = *call.app;
  TRY_VOID(ensure_loaded(app));
  std::optional<std::string> kept;
  std::filesystem::path dir;
  {
    auto& st = state(app);
    auto lock = st.lock();
    if (auto it = st.inner().tabs.find(id); it != st.inner().tabs.end() && it->second.picture) kept = it->second.picture;
    dir = st.inner().browser_dir / "tabstate";
  }
  // The record's picture wins over the file; an id that is not a tab id reads no file.
  if (!kept) kept = tabstate::read_picture(dir, id);
  if (!kept) return nlohmann::json(nullptr);
  return nlohmann::json(b64(*kept));
}

Result<Reply> browser_thumbnail(const Invocation& call) {
  TRY(args::required<std::string>(call, "id"));
  TRY(args::optional<double>(call, "width"));
  return nlohmann::json(nullptr);
}

}  // namespace

void picture_commands(shell::CommandTable& t) {
  t.insert({"browser_tab_picture", {browser_tab_picture, shell::Place::Blocking}});
  t.insert({"browser_thumbnail", {browser_thumbnail, shell::Place::Task}});
}

}  // namespace kivo::browser

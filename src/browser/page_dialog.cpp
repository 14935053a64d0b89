// The interface's answers to a page dialog: checked against the dialog open in the tab and
// then refused, since the engine's own dialog takes the page's answer on this platform.
#include <filesystem>

#include <fmt/format.h>

#include "browser/page_dialog.hpp"
#include "platform/shell/args.hpp"

namespace kivo::browser {
namespace {

using nlohmann::json;

// The reply once an answer has passed each check in answer_dialog; a mismatch gets its own message
// instead.
constexpr const char* kNotHere = "page dialogs cannot be answered on Linux in this version of kivo";
constexpr const char* kNoChooser = "file choosers are not available on Linux in this version of kivo";

Result<shell::Reply> browser_dialog_answer(const shell::Invocation& call) {
  auto tab = TRY(args::required<std::string>(call, "tab"));
  auto id = TRY(args::required<std::uint64_t>(call, "id"));
  auto raw = TRY(args::given(call, "answer"));
  auto answer = page_dialog::Answer::read(raw);
  if (!answer) return fail(args::invalid(call.name, "answer", answer.error()));
  TRY_VOID(answer_dialog(*call.app, tab, id, *answer));
  return json(nullptr);
}

// Both arguments are read only so that a missing or mistyped one is reported first; their values
// are dropped and no tab is looked up.
Result<shell::Reply> browser_dialog_choose(const shell::Invocation& call) {
  TRY(args::required<std::string>(call, "tab"));
  TRY(args::required<std::uint64_t>(call, "id"));
  return fail(kNoChooser);
}

}  // namespace

// The dialog is copied out while the lock is held, so answer_dialog checks a snapshot without
// holding it; the tab's dialog may change meanwhile.
std::optional<page_dialog::PageDialog> dialog_of(shell::App& app, const std::string& tab) {
  auto& st = state(app);
  auto lock = st.lock();
  auto it = st.inner().tabs.find(tab);
  if (it == st.inner().tabs.end()) return std::nullopt;
  return it->second.info.dialog;
}

Status answer_dialog(shell::App& app, const std::string& tab, std::optional<std::uint64_t> id, const DialogAnswer& a) {
  using page_dialog::DialogKind;
  auto d = dialog_of(app, tab);
  if (!d) return fail(fmt::format("no dialog is open in tab {}", tab));
  // Without an id, whatever dialog is open is checked. With one, an answer meant for dialog 4 is
  // refused when dialog 5 has taken its place.
  if (id && d->id != *id)
    return fail(fmt::format("that dialog is no longer open in tab {} (browser.tabs shows the current one)", tab));
  auto kind = std::string(page_dialog::kind_name(d->kind));
  // The field checks from here to mute do not look at accept, so a cancel that carries a field of
  // another kind is refused too.
  if (a.text && d->kind != DialogKind::Prompt) return fail("text answers a prompt dialog; this one is a " + kind);
  if ((a.username || a.password) && d->kind != DialogKind::Auth)
    return fail("username / password answer a sign-in (auth) dialog; this one is a " + kind);
  if (a.files && d->kind != DialogKind::File) return fail("files answer a file chooser; this one is a " + kind);
  if (a.mute && (d->kind == DialogKind::Auth || d->kind == DialogKind::File))
    return fail("mute applies to alert / confirm / prompt; this one is a " + kind);
  // An empty username counts as none, while a missing password passes.
  if (a.accept && d->kind == DialogKind::Auth && (!a.username || a.username->empty()))
    return fail("a sign-in needs username (and password) — or accept: false to cancel it");
  if (a.accept && d->kind == DialogKind::File) {
    if (!a.files || a.files->empty()) return fail("pass files: [absolute paths] — or accept: false to cancel the chooser");
    if (!d->multiple && a.files->size() > 1) return fail(fmt::format("this chooser takes one file (got {})", a.files->size()));
    for (const auto& p : *a.files) {
      // The empty test comes first because front() on an empty string is undefined.
      if (p.empty() || p.front() != '/') return fail(p + " is not an absolute path");
      std::error_code ec;
      // The error_code overload reports failure without throwing. Links are followed, so a link to
      // a folder counts as a folder, and a path that cannot be examined is answered as missing.
      auto st = std::filesystem::status(p, ec);
      if (ec || !std::filesystem::exists(st)) return fail("no such file " + p);
      // A chooser that takes directories still lets plain files through.
      if (std::filesystem::is_directory(st) && !d->directories) return fail(p + " is a folder; this chooser takes files");
    }
  }
  // A cancel that passes the checks ends here as well.
  return fail(kNotHere);
}

void dialog_commands(shell::CommandTable& t) {
  t.insert({"browser_dialog_answer", {browser_dialog_answer, shell::Place::Task}});
  t.insert({"browser_dialog_choose", {browser_dialog_choose, shell::Place::Task}});
}

}  // namespace kivo::browser

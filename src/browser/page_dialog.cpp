// The interface's answers to a page dialog: checked against the dialog open in the tab and
// then refused, since the engine's own dialog takes the page's answer on this platform.
#include <filesystem>

#include <fmt/format.h>

#include "browser/page_dialog.hpp"
#include "platform/json/fields.hpp"
#include "platform/shell/args.hpp"

namespace kivo::browser {
namespace {

using nlohmann::json;

constexpr const char* kNotHere = "page dialogs cannot be answered on Linux in this version of kivo";
constexpr const char* kNoChooser = "file choosers cannot be answered on Linux in this version of kivo";

using Answer = DialogAnswer;

Result<std::optional<std::string>> opt_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return fail(args::invalid_type(v, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

// {accept, text, username, password, files, mute}, or the same in an array.
Result<Answer> read_answer(const json& a) {
  json accept, text, username, password, files, mute;
  if (a.is_array()) {
    if (a.empty()) return fail("invalid length 0, expected struct Answer with 6 elements");
    if (a.size() > 6) return fail(fields::invalid_length(a.size(), "fewer elements in array"));
    json* slots[] = {&accept, &text, &username, &password, &files, &mute};
    for (std::size_t i = 0; i < a.size(); ++i) *slots[i] = a[i];
  } else if (a.is_object()) {
    if (!a.contains("accept")) return fail("missing field `accept`");
    accept = a["accept"];
    text = a.value("text", json());
    username = a.value("username", json());
    password = a.value("password", json());
    files = a.value("files", json());
    mute = a.value("mute", json());
  } else {
    return fail(args::invalid_type(a, "struct Answer"));
  }
  if (!accept.is_boolean()) return fail(args::invalid_type(accept, "a boolean"));
  Answer out;
  out.accept = accept.get<bool>();
  out.text = TRY(opt_text(text));
  out.username = TRY(opt_text(username));
  out.password = TRY(opt_text(password));
  if (!files.is_null()) {
    if (!files.is_array()) return fail(args::invalid_type(files, "a sequence"));
    std::vector<std::string> list;
    for (const auto& f : files) {
      if (!f.is_string()) return fail(args::invalid_type(f, "a string"));
      list.push_back(f.get<std::string>());
    }
    out.files = std::move(list);
  }
  if (!mute.is_null()) {
    if (!mute.is_boolean()) return fail(args::invalid_type(mute, "a boolean"));
    out.mute = mute.get<bool>();
  }
  return out;
}

Result<shell::Reply> browser_dialog_answer(const shell::Invocation& call) {
  auto tab = TRY(args::required<std::string>(call, "tab"));
  auto id = TRY(args::required<std::uint64_t>(call, "id"));
  auto raw = TRY(args::given(call, "answer"));
  auto answer = read_answer(raw);
  if (!answer) return fail(args::invalid(call.name, "answer", answer.error()));
  TRY_VOID(answer_dialog(*call.app, tab, id, *answer));
  return json(nullptr);
}

Result<shell::Reply> browser_dialog_choose(const shell::Invocation& call) {
  TRY(args::required<std::string>(call, "tab"));
  TRY(args::required<std::uint64_t>(call, "id"));
  return fail(kNoChooser);
}

}  // namespace

Status answer_dialog(shell::App& app, const std::string& tab, std::optional<std::uint64_t> id, const DialogAnswer& a) {
  auto info = tab_info(app, tab);
  if (!info || !info->dialog || !info->dialog->is_object()) return fail(fmt::format("no dialog is open in tab {}", tab));
  const auto& d = *info->dialog;
  if (id && d.value("id", std::uint64_t(0)) != *id)
    return fail(fmt::format("that dialog is no longer open in tab {} (browser.tabs shows the current one)", tab));
  auto kind = d.value("kind", std::string());
  if (a.text && kind != "prompt") return fail("text answers a prompt dialog; this one is a " + kind);
  if ((a.username || a.password) && kind != "auth")
    return fail("username / password answer a sign-in (auth) dialog; this one is a " + kind);
  if (a.files && kind != "file") return fail("files answer a file chooser; this one is a " + kind);
  if (a.mute && (kind == "auth" || kind == "file"))
    return fail("mute applies to alert / confirm / prompt; this one is a " + kind);
  if (a.accept && kind == "auth" && (!a.username || a.username->empty()))
    return fail("a sign-in needs username (and password) — or accept: false to cancel it");
  if (a.accept && kind == "file") {
    if (!a.files || a.files->empty()) return fail("pass files: [absolute paths] — or accept: false to cancel the chooser");
    bool multiple = d.value("multiple", false), directories = d.value("directories", false);
    if (!multiple && a.files->size() > 1) return fail(fmt::format("this chooser takes one file (got {})", a.files->size()));
    for (const auto& p : *a.files) {
      if (p.empty() || p.front() != '/') return fail(p + " is not an absolute path");
      std::error_code ec;
      auto st = std::filesystem::status(p, ec);
      if (ec || !std::filesystem::exists(st)) return fail("no such file " + p);
      if (std::filesystem::is_directory(st) && !directories) return fail(p + " is a folder; this chooser takes files");
    }
  }
  return fail(kNotHere);
}

void dialog_commands(shell::CommandTable& t) {
  t.insert({"browser_dialog_answer", {browser_dialog_answer, shell::Place::Blocking}});
  t.insert({"browser_dialog_choose", {browser_dialog_choose, shell::Place::Blocking}});
}

}  // namespace kivo::browser
